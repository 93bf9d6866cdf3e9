// Whether the installer must not run in the user's country.
#pragma once

#include <string>

#include "remote/remote_window.h"

namespace kv::remote {

// The IP-geolocation endpoint that answers JSON with "countryCode". The setting
// [Endpoints] GeoJsonBase64 holds the full URL as Base64 text; without it (or when it does not
// decode to an http(s) URL, which is logged) the plain geolocation endpoint setting is used.
std::string GeoJsonEndpointUrl();

// Decodes standard Base64 (padding required, whitespace not allowed); false on any other input.
bool DecodeBase64(const std::string& text, std::string& out);

// True when the installer must not run here: the country code the geolocation service reports
// for this machine, or the user's region setting, is one of the configuration's ForbidCountries.
// With `always` false an empty ForbidCountries list answers false without a lookup; with `always`
// true the lookup is made anyway so that the stored country code becomes known. A failed lookup
// answers false without looking at the region. The developer flag "SkipLimit" answers false.
bool IsNotSupport(IRemoteWindow& window, bool always);

// Used by IsNotSupport: looks the country code up (at most one lookup at a time, and none once a
// code is stored). False when the request failed or its body was empty.
class CountryLookup {
 public:
  static bool Resolve(CountryCodeStore& store);
};

}  // namespace kv::remote
