#include "net/endpoints.h"

#include "platform/paths.h"
#include "platform/dev_flags.h"

namespace kv::net {
namespace {

std::string TrimBase(std::string base) {
  while (!base.empty() && (base.back() == '/' || base.back() == ' ')) base.pop_back();
  return base;
}

std::string WithScheme(const std::string& base, const char* scheme) {
  const std::size_t sep = base.find("://");
  return scheme + (sep == std::string::npos ? base : base.substr(sep + 3));
}

}  // namespace

const char* EndpointKey(Endpoint which) {
  switch (which) {
    case Endpoint::UpdateHost: return "UpdateHost";
    case Endpoint::UpdateHostPlain: return "UpdateHostPlain";
    case Endpoint::AlertHost: return "AlertHost";
    case Endpoint::DataService: return "DataService";
    case Endpoint::DataServiceTest: return "DataServiceTest";
    case Endpoint::KitService: return "KitService";
    case Endpoint::KitServiceAffiliate: return "KitServiceAffiliate";
    case Endpoint::Collector: return "Collector";
    case Endpoint::CollectorTest: return "CollectorTest";
    case Endpoint::LogLocator: return "LogLocator";
    case Endpoint::LogServiceBase: return "LogServiceBase";
    case Endpoint::Ga4: return "Ga4";
    case Endpoint::GeoJson: return "GeoJson";
    case Endpoint::GeoCsv: return "GeoCsv";
  }
  return "";
}

std::string EndpointDefault(Endpoint which) {
  switch (which) {
    case Endpoint::UpdateHost: return "https://update.kestravian.com";
    case Endpoint::UpdateHostPlain: return WithScheme(EndpointBase(Endpoint::UpdateHost), "http://");
    case Endpoint::AlertHost: return "https://alert.kestravian.com";
    case Endpoint::DataService: return "https://data.kestravian.com";
    case Endpoint::DataServiceTest: return "https://data-test.kestravian.com";
    case Endpoint::KitService: return "https://kit.kestravian.com";
    case Endpoint::KitServiceAffiliate: return "https://kit-partner.kestravian.com";
    case Endpoint::Collector: return "https://collect.kestravian.com";
    case Endpoint::CollectorTest: return "https://collect-test.kestravian.com";
    case Endpoint::LogLocator: return "https://www.kestravian.com";
    case Endpoint::LogServiceBase: return "https://log.kestravian.com";
    case Endpoint::Ga4: return "https://www.google-analytics.com";
    // A public service whose JSON reply carries "countryCode" and whose CSV reply starts with
    // "success" followed by country, ..., city (field 5), ..., the public address last.
    case Endpoint::GeoJson: return "https://ip-api.com";
    case Endpoint::GeoCsv: return "https://ip-api.com";
  }
  return "";
}

std::string EndpointBase(Endpoint which) {
  const std::string configured = TrimBase(kv::platform::ReadAppSetting("Endpoints", EndpointKey(which), ""));
  return configured.empty() ? TrimBase(EndpointDefault(which)) : configured;
}

std::string ProductQueryBase() {
  return EndpointBase(FuntionImpl::IsTestEnv() ? Endpoint::UpdateHostPlain : Endpoint::UpdateHost);
}

std::string ExceptionReportUrl() {
  return EndpointBase(FuntionImpl::IsTestEnv() ? Endpoint::UpdateHost : Endpoint::AlertHost) + "/api/exception/send";
}

std::string DataServiceBase() { return EndpointBase(FuntionImpl::IsTestEnv() ? Endpoint::DataServiceTest : Endpoint::DataService); }

std::string KitServiceBase(bool makerGroup) {
  return EndpointBase(makerGroup ? Endpoint::KitService : Endpoint::KitServiceAffiliate);
}

std::string CollectorUrl(bool test) {
  return test ? EndpointBase(Endpoint::CollectorTest) + "/collector" : EndpointBase(Endpoint::Collector) + "/collect";
}

std::string LogLocatorUrl() { return EndpointBase(Endpoint::LogLocator) + "/downloads/service/softwarelog.txt"; }
std::string LogServiceDefaultBase() { return EndpointBase(Endpoint::LogServiceBase); }
std::string Ga4CollectUrl() { return EndpointBase(Endpoint::Ga4) + "/g/collect"; }
std::string GeoJsonUrl() { return EndpointBase(Endpoint::GeoJson) + "/json/"; }
std::string GeoCsvUrl() { return EndpointBase(Endpoint::GeoCsv) + "/csv"; }

}  // namespace kv::net
