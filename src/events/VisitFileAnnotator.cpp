/*
 * Reads the location readings back out of a finished event file, takes the visit's ids from the
 * first reading that carries them all, and takes the place from the reading with the largest
 * horizontal accuracy. It then reverse-geocodes that place and, in the geocoder's completion,
 * appends one reverseGeocoding line built from the result and the ids. saveToFile is static and is
 * given the converter and file manager that the completion captured.
 */
#include "events/VisitFileAnnotator.h"

#include "app/AppClock.h"
#include "diagnostics/Tracer.h"
#include "events/EventFileToLocationsConverter.h"
#include "events/EventToJsonConverter.h"
#include "events/FileManager.h"
#include "events/Geocoder.h"
#include "events/RolloverCounts.h"

namespace murro {

VisitFileAnnotator::VisitFileAnnotator(std::shared_ptr<IEventFileToLocationsConverter> eventFileConverter,
                                       std::shared_ptr<IEventConverter> eventToJsonConverter,
                                       std::shared_ptr<IFileManager> fileManager, std::shared_ptr<IGeocoder> geocoder)
    : eventFileConverter_(std::move(eventFileConverter)),
      eventToJsonConverter_(std::move(eventToJsonConverter)),
      fileManager_(std::move(fileManager)),
      geocoder_(std::move(geocoder)) {}

void VisitFileAnnotator::annotate(const std::string& filePath, std::function<void(bool)> onComplete) {
  MURRO_TRACE("annotate(_:onComplete:)", filePath);
  const auto readings = eventFileConverter_->convertFileToLocations(filePath);
  // The file is counted as having no locations and still completes true.
  if (readings.empty()) {
    MURRO_TRACE("annotate(_:onComplete:)", "No location readings");
    countRolloverStep(RolloverStep::fileWithoutLocations);
    onComplete(true);
    return;
  }
  const LocationReadingFromEventFile* ids = nullptr;
  for (const auto& r : readings) {
    // The ids may come from a different reading than the place chosen below.
    if (!r.correlationId.empty() && !r.parentCorrelationId.empty() && r.visitId >= 1) {
      ids = &r;
      break;
    }
  }
  if (!ids) {
    MURRO_TRACE_ERROR("annotate(_:onComplete:)", "location reading  doesn't contain all fields");
    onComplete(false);
    return;
  }
  // Readings is non-empty here. The strict comparison keeps the earliest of equal values: with
  // accuracies 65, 10, 65 the first reading is chosen.
  const LocationReadingFromEventFile* place = &readings.front();
  for (const auto& r : readings)
    if (r.horizontalAccuracy > place->horizontalAccuracy) place = &r;

  EventDetails visitIds{{"correlation_id", ids->correlationId},
                        {"parent_correlation_id", ids->parentCorrelationId},
                        {"visit_id", ids->visitId}};
  // The completion holds what it needs itself: it may run after the pass
  // that asked has let go of this annotator.
  geocoder_->reverseGeocode(
      *place, [converter = eventToJsonConverter_, fileManager = fileManager_, filePath, visitIds = std::move(visitIds),
               onComplete = std::move(onComplete)](Result<PlistDict> result) {
        // A failed lookup writes nothing.
        if (!result) {
          onComplete(false);
          return;
        }
        EventDetails record = std::move(result).value();
        // The visit's ids overwrite any same-named keys the geocoder returned.
        for (const auto& [key, value] : visitIds) record[key] = value;
        saveToFile(*converter, *fileManager, filePath, record, EventType::reverseGeocoding);
        onComplete(true);
      });
}

void VisitFileAnnotator::saveToFile(IEventConverter& converter, IFileManager& fileManager, const std::string& path,
                                    const EventDetails& dictionary, EventType eventType) {
  // The line is stamped with the time of annotation, not of the visit.
  std::string line = converter.convert(dictionary, eventType, AppClock::now());
  if (line.empty()) {
    MURRO_TRACE_ERROR("saveToFile(_:dictionary:eventType:)", "Unable to serialize response data");
    return;
  }
  // The newline ends the record, so later appends start on a fresh line.
  line.push_back('\n');
  auto handle = fileManager.openFile(path);
  if (!handle) {
    MURRO_TRACE_ERROR("saveToFile(_:dictionary:eventType:)", "Unable to open file: " + path);
    return;
  }
  // A failed append leaves the file as it was (the handle cuts it back), so
  // the file still ends on a whole line and moves on without its annotation.
  if (handle->appendData(line)) {
    // Counted only when the append succeeds. A serialization or open failure returns quietly, and
    // annotate() still completes true.
    countRolloverStep(RolloverStep::fileAnnotated);
  } else {
    MURRO_TRACE_ERROR("saveToFile(_:dictionary:eventType:)", "Unable to append the annotation to " + path);
  }
  handle->close();
}

}  // namespace murro
