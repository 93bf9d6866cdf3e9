// Where the vendor's services live. Every base address is a setting of section [Endpoints] in
// kv_settings.ini beside the executable, read afresh at every call, with a built-in default.
// Bases are "scheme://host[:port]" without a trailing slash; the functions that return full
// URLs append the services' fixed paths.
#pragma once

#include <string>

namespace kv::net {

enum class Endpoint {
  UpdateHost,        // "UpdateHost": product query and, under TestEnv, the exception report (HTTPS)
  UpdateHostPlain,   // "UpdateHostPlain": product query under TestEnv (plain HTTP); default: UpdateHost with http://
  AlertHost,         // "AlertHost": exception report (production)
  DataService,       // "DataService": privacy and banner data service, production
  DataServiceTest,   // "DataServiceTest": the same service's test instance (TestEnv)
  KitService,        // "KitService": the maker's kit-download service
  KitServiceAffiliate,  // "KitServiceAffiliate": the affiliated kit-download service
  Collector,         // "Collector": analytics collector, production ("/collect")
  CollectorTest,     // "CollectorTest": analytics collector, test ("/collector")
  LogLocator,        // "LogLocator": host of the log-service locator file
  LogServiceBase,    // "LogServiceBase": default log-service base URL
  Ga4,               // "Ga4": Google Analytics 4 collection host
  GeoJson,           // "GeoJson": IP-geolocation service, JSON form ("/json/")
  GeoCsv,            // "GeoCsv": IP-geolocation service, CSV form ("/csv")
};

// The setting's key in [Endpoints] and its built-in default.
const char* EndpointKey(Endpoint which);
std::string EndpointDefault(Endpoint which);

// The configured base (trailing slashes removed), or the default.
std::string EndpointBase(Endpoint which);

// Bases and URLs as the callers use them; each reads the developer switch "TestEnv"
// (FuntionImpl::IsTestEnv) afresh at the call.
std::string ProductQueryBase();       // TestEnv ? UpdateHostPlain : UpdateHost
std::string ExceptionReportUrl();     // (TestEnv ? UpdateHost : AlertHost) + "/api/exception/send"
std::string DataServiceBase();        // TestEnv ? DataServiceTest : DataService
std::string KitServiceBase(bool makerGroup);  // makerGroup ? KitService : KitServiceAffiliate
std::string CollectorUrl(bool test);  // Collector + "/collect" or CollectorTest + "/collector"
std::string LogLocatorUrl();          // LogLocator + "/downloads/service/softwarelog.txt"
std::string LogServiceDefaultBase();  // LogServiceBase
std::string Ga4CollectUrl();          // Ga4 + "/g/collect"
std::string GeoJsonUrl();             // GeoJson + "/json/"
std::string GeoCsvUrl();              // GeoCsv + "/csv"

}  // namespace kv::net
