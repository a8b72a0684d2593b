/*
 * Stores visits as objects of the context's visit entity, deletes those older than a date, and
 * reads them back as Visit values. Saving and deleting are queued on the context with performBlock
 * and report through an optional callback. Reading waits on the context with performBlockAndWait,
 * then drops visits outside the United States unless the configuration sets skipNaCheck.
 */
#include "visits/VisitRecorder.h"

#include <utility>

#include "config/ConfigurationManager.h"
#include "diagnostics/Tracer.h"

namespace murro {
namespace {

constexpr const char* kNoCoordinator = "nil persistent store coordinator";

}  // namespace

// Every attribute except type must be present, or the object yields no visit and getVisits skips
// it. Type is not read because a Visit derives it from departureDate, and isFake is always false.
std::optional<Visit> toVisit(const ManagedObject& object) {
  auto latitude = object.numberValue("latitude");
  auto longitude = object.numberValue("longitude");
  auto accuracy = object.numberValue("accuracy");
  auto arrivalDate = object.dateValue("arrivalDate");
  auto departureDate = object.dateValue("departureDate");
  auto correlationId = object.stringValue("correlationId");
  auto visitId = object.stringValue("visitId");
  auto parentCorrelationId = object.stringValue("parentCorrelationId");
  auto eventDate = object.dateValue("eventDate");
  auto precise = object.boolValue("precise");
  auto obfuscated = object.boolValue("obfuscated");
  if (!latitude || !longitude || !accuracy || !arrivalDate || !departureDate || !correlationId || !visitId ||
      !parentCorrelationId || !eventDate || !precise || !obfuscated)
    return std::nullopt;
  return Visit(*latitude, *longitude, *accuracy, *arrivalDate, *departureDate, std::move(*correlationId),
               std::move(*visitId), std::move(*parentCorrelationId), *obfuscated, *precise, *eventDate, false);
}

// Defaults to the shared configuration manager and a new RegionChecker.
VisitRecorder::VisitRecorder(std::string visitObjectName, std::shared_ptr<IObjectContext> moc)
    : VisitRecorder(std::move(visitObjectName), std::move(moc), ConfigurationManager::instance(),
                    std::make_shared<RegionChecker>()) {}

VisitRecorder::VisitRecorder(std::string visitObjectName, std::shared_ptr<IObjectContext> moc,
                             std::shared_ptr<IConfigurationManager> configManager,
                             std::shared_ptr<IRegionChecker> regionChecker)
    : visitObjectName_(std::move(visitObjectName)),
      moc_(std::move(moc)),
      configManager_(std::move(configManager)),
      regionChecker_(std::move(regionChecker)) {}

// The queued work holds the context and the entity name, not the recorder, so
// a recorder released before its work runs leaves nothing dangling.
void VisitRecorder::saveVisit(const Visit& visit, std::function<void(bool)> callback) {
  moc_->performBlock([moc = moc_, entity = visitObjectName_, visit, callback = std::move(callback)] {
    const char* function = "saveVisit(_:callback:)";
    // With no persistent store, the block logs and returns without calling the callback.
    if (!moc->persistentStore()) {
      MURRO_TRACE_ERROR(function, kNoCoordinator);
      return;
    }
    // Only the visit entity holds a visit; nothing is inserted into another,
    // so no stray object waits in the context for a later save.
    auto object = entity == kVisitEntity ? moc->insertNewObject(entity) : nullptr;
    // When the recorder was built with another entity name, nothing is inserted and the callback
    // is not called.
    if (!object) {
      MURRO_TRACE_ERROR(function, "couldn't create the " + entity + " entity");
      return;
    }
    object->setValue("correlationId", visit.correlationId);
    object->setValue("visitId", visit.visitId);
    object->setValue("parentCorrelationId", visit.parentCorrelationId);
    object->setValue("departureDate", visit.departureDate);
    object->setValue("arrivalDate", visit.arrivalDate);
    object->setValue("eventDate", visit.eventDate);
    object->setValue("accuracy", visit.accuracy);
    object->setValue("latitude", visit.latitude);
    object->setValue("longitude", visit.longitude);
    // The flags and the type are stored as 64-bit integers.
    object->setValue("obfuscated", std::int64_t{visit.obfuscated});
    object->setValue("type", std::int64_t{static_cast<int>(visit.type())});
    object->setValue("precise", std::int64_t{visit.precise});
    // The callback receives whether this save succeeded.
    auto saved = moc->save();
    if (!saved) MURRO_TRACE_ERROR(function, "error saving data " + saved.error());
    if (callback) callback(saved.ok());
  });
}

void VisitRecorder::removeVisitsOlderThan(Date date, std::function<void(bool)> callback) {
  moc_->performBlock([moc = moc_, entity = visitObjectName_, date, callback = std::move(callback)] {
    const char* function = "removeVisitsOlderThan(_:callback:)";
    if (!moc->persistentStore()) {
      MURRO_TRACE_ERROR(function, kNoCoordinator);
      return;
    }
    // When the fetch succeeds, the matches are deleted and saved together, and save runs even when
    // nothing matched.
    auto old = moc->fetch(entity, FetchPredicate::dateEarlierThan("eventDate", date));
    Result<std::monostate> saved = std::monostate{};
    if (old) {
      for (const auto& object : old.value()) moc->deleteObject(object);
      saved = moc->save();
    }
    // A fetch error is reported before a save error; either one makes the callback receive false.
    const std::string* error = !old ? &old.error() : !saved ? &saved.error() : nullptr;
    if (error) MURRO_TRACE_ERROR(function, "error removing old objects " + *error);
    if (callback) callback(error == nullptr);
  });
}

std::vector<Visit> VisitRecorder::getVisits() {
  std::vector<Visit> visits;
  // Capturing by reference works because this call waits for the block to finish before it
  // returns.
  moc_->performBlockAndWait([&] {
    const char* function = "getVisits()";
    if (!moc_->persistentStore()) {
      MURRO_TRACE_ERROR(function, kNoCoordinator);
      return;
    }
    auto objects = moc_->fetch(visitObjectName_, std::nullopt);
    if (!objects) {
      MURRO_TRACE_ERROR(function, "error fetching data " + objects.error());
      return;
    }
    for (const auto& object : objects.value()) {
      // Objects of another entity are skipped even if the fetch returns them.
      if (object->entityName() != kVisitEntity) continue;
      if (auto visit = toVisit(*object)) visits.push_back(std::move(*visit));
    }
  });
  // With nothing stored, the configuration is not read.
  if (visits.empty()) return visits;
  if (configManager_->getConfiguration().skipNaCheck.value_or(false)) return visits;
  // Keeps only coordinates inside the United States boxes, so a NaN latitude or longitude is
  // removed.
  std::erase_if(visits, [this](const Visit& v) {
    return !regionChecker_->isCoordInRegion(v.latitude, v.longitude, Region::unitedStates);
  });
  return visits;
}

}  // namespace murro
