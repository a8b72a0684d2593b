#include "murropellik/TavloTypes.h"

#include "app/DefaultsKeys.h"
#include "app/DemographicDictionary.h"
#include "diagnostics/Tracer.h"
#include "platform/Platform.h"

namespace murro {

std::optional<TavloStartReturnCode> tavloStartReturnCodeFromRaw(int raw) {
  switch (raw) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 7:
    case 12:
    case 99:
      return static_cast<TavloStartReturnCode>(raw);
    default:
      return std::nullopt;
  }
}

std::string qualifiedName(TavloStartReturnCode code) {
  const char* name = "unknown";
  switch (code) {
    case TavloStartReturnCode::startedSuccessfully:
      name = "startedSuccessfully";
      break;
    case TavloStartReturnCode::exceptionOccurred:
      name = "exceptionOccurred";
      break;
    case TavloStartReturnCode::configurationNotDownloaded:
      name = "configurationNotDownloaded";
      break;
    case TavloStartReturnCode::sdkPermanentlyStopped:
      name = "sdkPermanentlyStopped";
      break;
    case TavloStartReturnCode::sdkDeactivatedContactTavlo:
      name = "sdkDeactivatedContactTavlo";
      break;
    case TavloStartReturnCode::locationPermissionNotPrecise:
      name = "locationPermissionNotPrecise";
      break;
    case TavloStartReturnCode::outsideUS:
      name = "outsideUS";
      break;
    case TavloStartReturnCode::unknown:
      name = "unknown";
      break;
  }
  return std::string("MurroPellikLib.TavloStartReturnCode.") + name;
}

const char* ThirdPartyUserIdError::what() const noexcept {
  switch (kind_) {
    case Kind::ThirdPartyUserIdExceedsMaxLength:
      return "MurroPellikLib.ThirdPartyUserIdError error 0";
    case Kind::EmptyID:
      return "MurroPellikLib.ThirdPartyUserIdError error 1";
    case Kind::ThirdPartyUserIdHasInvalidCharacters:
      return "MurroPellikLib.ThirdPartyUserIdError error 2";
  }
  return "MurroPellikLib.ThirdPartyUserIdError";
}

DemographicData::DemographicData(std::string gender, std::int64_t age, std::string maritalStatus, std::int64_t income,
                                 std::string ethnicity, std::int64_t birthYear)
    : gender_(std::move(gender)),
      age_(age),
      maritalStatus_(std::move(maritalStatus)),
      income_(income),
      ethnicity_(std::move(ethnicity)),
      birthYear_(birthYear) {}

std::map<std::string, DemographicData::Value> DemographicData::dictionaryValue() const {
  return {{"gender", gender_},
          {"age", age_},
          {"marital_status", maritalStatus_},
          {"income", income_},
          {"ethnicity", ethnicity_},
          {"birthYear", birthYear_}};
}

namespace {

PlistDict toPlist(const std::map<std::string, DemographicData::Value>& dict) {
  PlistDict out;
  for (const auto& [k, v] : dict)
    out[k] = std::holds_alternative<std::string>(v) ? PlistValue(std::get<std::string>(v))
                                                    : PlistValue(std::get<std::int64_t>(v));
  return out;
}

}  // namespace

void DemographicData::save() const {
  PlistDict dict = toPlist(dictionaryValue());
  MURRO_TRACE("save()", Tracer::toJSON(PlistValue(dict)));
  auto defaults = platform().defaults;
  defaults->setObject(keys::kDemographicData, PlistValue(std::move(dict)));
  defaults->synchronize();
}

std::optional<DemographicData> DemographicData::loadFromUserDefaults() {
  auto stored = platform().defaults->objectForKey(keys::kDemographicData);
  if (!stored || !stored->isDict()) {
    MURRO_TRACE("loadFromUserDefaults(_:)", std::string("no object under key ") + keys::kDemographicData);
    return std::nullopt;
  }
  MURRO_TRACE("loadFromUserDefaults(_:)", Tracer::toJSON(*stored));
  const PlistDict d = completeDemographicDictionary(*stored->asDict());
  auto text = [&](const char* key) { return *d.at(key).asString(); };
  auto number = [&](const char* key) { return *d.at(key).asInteger(); };
  return DemographicData(text("gender"), number("age"), text("marital_status"), number("income"), text("ethnicity"),
                         number("birthYear"));
}

}  // namespace murro
