#pragma once
// The visit store: saves visits into the object database, reads them back
// (only those in the United States unless the configuration skips that test)
// and prunes them by event date. All store work runs on the context's queue:
// saves and prunes are queued in order, reads wait for the queue.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/ConfigurationChangeListener.h"
#include "platform/ObjectDatabase.h"
#include "visits/RegionChecker.h"
#include "visits/Visit.h"

namespace murro {

class IVisitRecorder {
 public:
  virtual ~IVisitRecorder() = default;
  // The callback (may be empty) hears whether the save became durable. Without
  // a store the error is traced and the callback is not called.
  virtual void saveVisit(const Visit& visit, std::function<void(bool)> callback) = 0;
  // Removes the visits whose eventDate is strictly earlier than `date`.
  virtual void removeVisitsOlderThan(Date date, std::function<void(bool)> callback) = 0;
  virtual std::vector<Visit> getVisits() = 0;
};

// The visit a stored "Visit" object holds; none when any attribute is missing
// or of the wrong kind. Read back visits are never fake, and their type comes
// from the departure, not from the stored type.
std::optional<Visit> toVisit(const ManagedObject& object);

class VisitRecorder final : public IVisitRecorder {
 public:
  static constexpr const char* kVisitEntity = "Visit";

  // With the shared configuration manager and the standard region test.
  VisitRecorder(std::string visitObjectName, std::shared_ptr<IObjectContext> moc);
  VisitRecorder(std::string visitObjectName, std::shared_ptr<IObjectContext> moc,
                std::shared_ptr<IConfigurationManager> configManager, std::shared_ptr<IRegionChecker> regionChecker);

  void saveVisit(const Visit& visit, std::function<void(bool)> callback) override;
  void removeVisitsOlderThan(Date date, std::function<void(bool)> callback) override;
  std::vector<Visit> getVisits() override;

  const std::string& visitObjectName() const { return visitObjectName_; }

 private:
  const std::string visitObjectName_;
  const std::shared_ptr<IObjectContext> moc_;
  const std::shared_ptr<IConfigurationManager> configManager_;
  const std::shared_ptr<IRegionChecker> regionChecker_;
};

}  // namespace murro
