// Lenient reads of members of a service reply: a missing member, a member of another type or an
// element that is not an object reads as empty text or 0, never as an exception.
#pragma once

#include <string>

#include <json/json.h>

namespace kv::remote {

std::string JsonText(const Json::Value& object, const char* key);
int JsonInt(const Json::Value& object, const char* key);

// Parses `body` with a default CharReaderBuilder reader. `ok` is the reader's own answer, `errors`
// its error text; the reply is usable only when ok and errors is empty.
Json::Value ParseJsonBody(const std::string& body, bool& ok, std::string& errors);

// True when a service-supplied address is an http:// or https:// URL (scheme in any case). Other
// schemes (file://, ftp://, ...) would let a reply read local files or reach other services.
bool IsWebUrl(const std::string& url);

}  // namespace kv::remote
