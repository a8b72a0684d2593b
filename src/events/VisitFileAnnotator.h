#pragma once
// Annotates one finished event file with where its visit was: picks the
// file's least precise fix (the widest circle, so the place it names is the
// one the visit was surely in), reverse-geocodes it and appends one
// `reverseGeocoding` line with the place and the visit's ids.
#include <functional>
#include <memory>
#include <string>

#include "events/EventType.h"
#include "events/ISdkEventRecorder.h"

namespace murro {

class IEventConverter;
class IEventFileToLocationsConverter;
class IFileManager;
class IGeocoder;

class IVisitFileAnnotator {
 public:
  virtual ~IVisitFileAnnotator() = default;
  // `onComplete(true)` when the file may move on (annotated, or nothing to
  // annotate it with); false when it should be tried again later. Called
  // once, on the calling thread or on the geocoder's.
  virtual void annotate(const std::string& filePath, std::function<void(bool)> onComplete) = 0;
};

class VisitFileAnnotator final : public IVisitFileAnnotator {
 public:
  VisitFileAnnotator(std::shared_ptr<IEventFileToLocationsConverter> eventFileConverter,
                     std::shared_ptr<IEventConverter> eventToJsonConverter, std::shared_ptr<IFileManager> fileManager,
                     std::shared_ptr<IGeocoder> geocoder);

  void annotate(const std::string& filePath, std::function<void(bool)> onComplete) override;
  std::string description() const { return "VisitFileAnnotator"; }

 private:
  // Appends the dictionary to the file as one event line of `eventType`.
  static void saveToFile(IEventConverter& converter, IFileManager& fileManager, const std::string& path,
                         const EventDetails& dictionary, EventType eventType);

  const std::shared_ptr<IEventFileToLocationsConverter> eventFileConverter_;
  const std::shared_ptr<IEventConverter> eventToJsonConverter_;
  const std::shared_ptr<IFileManager> fileManager_;
  const std::shared_ptr<IGeocoder> geocoder_;
};

}  // namespace murro
