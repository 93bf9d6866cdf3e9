// Percent-encoding of texts that go into URLs and form bodies.
#pragma once

#include <string>
#include <string_view>

namespace kv::util {

// Encodes one value for a query string or form body: letters, digits and "-._~" stay, every
// other byte becomes "%" and two lower-case hexadecimal digits. The result cannot end its
// parameter ("&"), start a value ("=") or be read as an escape of the receiver ("%").
std::string EncodeQueryValue(std::string_view value);

// Escapes only what would change the structure of a GA4 query built from this value: "%", "&"
// and "=" become "%25", "%26" and "%3d". EncodeGa4Query later encodes the rest of the value, so a
// value without those three characters is sent exactly as the query encoding alone would send it.
std::string EscapeGa4Value(std::string_view value);

// The encoding of a whole GA4 query text: letters, digits and "!&'()*-.=_~" stay, so the query's
// own "&" and "=" separators pass; a "%" that starts a "%xx" escape stays too (the values of the
// query arrive already encoded with EncodeQueryValue); every other byte becomes "%" and two
// lower-case hexadecimal digits.
std::string EncodeGa4Query(std::string_view query);

}  // namespace kv::util
