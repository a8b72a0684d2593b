/*
 * A fixed table that maps each placemark address key to the key it takes in an address record and
 * to how its text is treated. `all` lists the ten fields in the order they are processed.
 */
#pragma once
// Which fields of a placemark's address go into an address record, under
// which keys, in the order they are processed.
#include <array>
#include <string_view>

namespace murro {

struct PlacemarkField {
  enum class Treatment { asIs, lowerCased, upperCased, unlessObfuscated };
  std::string_view placemark_key;
  std::string_view details_key;
  Treatment treatment;
};

struct PlacemarkFields {
  static constexpr PlacemarkField Street{"Street", "address", PlacemarkField::Treatment::unlessObfuscated};
  static constexpr PlacemarkField City{"City", "city", PlacemarkField::Treatment::lowerCased};
  // The placemark key "PostCodeExtension" fills "postal_code_ext", while ZIP fills "postal_code";
  // they are separate entries.
  static constexpr PlacemarkField PostalCode{"PostCodeExtension", "postal_code_ext", PlacemarkField::Treatment::asIs};
  static constexpr PlacemarkField State{"State", "state", PlacemarkField::Treatment::upperCased};
  static constexpr PlacemarkField ZIP{"ZIP", "postal_code", PlacemarkField::Treatment::asIs};
  static constexpr PlacemarkField SubLocality{"SubLocality", "sub_locality", PlacemarkField::Treatment::asIs};
  static constexpr PlacemarkField AreasOfInterest{"AreasOfInterest", "areas_of_interest",
                                                  PlacemarkField::Treatment::asIs};
  static constexpr PlacemarkField CountryCode{"CountryCode", "country_code", PlacemarkField::Treatment::asIs};
  static constexpr PlacemarkField Country{"Country", "country_name", PlacemarkField::Treatment::asIs};
  static constexpr PlacemarkField SubAdministrativeArea{"SubAdministrativeArea", "sub_admin_area",
                                                        PlacemarkField::Treatment::asIs};

  // The count is written out. Listing more fields would not compile, and listing fewer would leave
  // trailing entries with empty keys.
  static constexpr std::array<PlacemarkField, 10> all{
      Street, City, PostalCode, State, ZIP, SubLocality, AreasOfInterest, CountryCode, Country, SubAdministrativeArea};
};

}  // namespace murro
