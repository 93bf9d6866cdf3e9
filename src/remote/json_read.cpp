/*
 * Small helpers for reading service replies with jsoncpp: typed field reads that fall back to
 * empty or zero, a parse that reports failure instead of throwing, and an http(s) scheme test.
 */
#include "remote/json_read.h"

#include <cctype>
#include <exception>
#include <limits>
#include <memory>

namespace kv::remote {

std::string JsonText(const Json::Value& object, const char* key) {
  if (!object.isObject()) return "";
  const Json::Value& member = object[key];
  return member.isString() ? member.asString() : "";
}

int JsonInt(const Json::Value& object, const char* key) {
  if (!object.isObject()) return 0;
  const Json::Value& member = object[key];
  if (member.isInt()) return member.asInt();
  // Doubles in int range are truncated toward zero, so 2.9 gives 2 and -1.5 gives -1. A value such
  // as 3e9 is out of range and gives 0.
  if (member.isDouble()) {
    const double d = member.asDouble();
    if (d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max()) return static_cast<int>(d);
  }
  return 0;
}

Json::Value ParseJsonBody(const std::string& body, bool& ok, std::string& errors) {
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  errors.clear();
  try {
    // Callers do not trust ok alone; they also require errors to be empty.
    ok = reader->parse(body.data(), body.data() + body.size(), &value, &errors);
  } catch (const std::exception& e) {
    // The reader throws on nesting deeper than its stack limit; such a reply is as unusable as any
    // other malformed one.
    ok = false;
    errors = e.what();
    value = Json::Value();
  }
  return value;
}

bool IsWebUrl(const std::string& url) {
  std::string scheme = url.substr(0, url.find("://"));
  if (scheme.size() == url.size()) return false;
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "http" || scheme == "https";
}

}  // namespace kv::remote
