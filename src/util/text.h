// Text conversion and small text helpers. Narrow text is UTF-8 on this platform (it plays the part
// of the ANSI code page); wide text is std::wstring holding one code point per element.
#pragma once

#include <cstddef>
#include <string>

namespace FuntionImpl {

// Code page arguments accepted by AnsiToWide. Narrow text is UTF-8 whichever is given, so both
// name the same conversion; the argument is kept so call sites read as they do elsewhere.
constexpr unsigned kCodePageAnsi = 0;
constexpr unsigned kCodePageUtf8 = 65001;

// Converts `wide` into `buffer` of `bufferSize` bytes and terminates it. Never writes past
// `bufferSize`: text that does not fit is cut at the last whole character that does. A null or
// zero-sized buffer gives null; a null `wide` gives an empty text.
char* WideToAnsi(const wchar_t* wide, char* buffer, std::size_t bufferSize);

// The same in the other direction; `bufferCount` counts wchar_t elements.
wchar_t* AnsiToWide(const char* narrow, wchar_t* buffer, std::size_t bufferCount, unsigned codePage = kCodePageAnsi);

// UTF-8 encoding and decoding: the one codec of the whole program. Never throw. Whatever is not
// a Unicode scalar value becomes U+FFFD, in both directions: a wide element that is a surrogate
// (paired or lone) or beyond U+10FFFF is written as U+FFFD; in UTF-8, each maximal ill-formed part
// (a stray byte, a sequence cut short, an overlong form, an encoded surrogate, a value beyond
// U+10FFFF) reads as one U+FFFD. So no text written or read here is ever invalid UTF-8.
std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& utf8);

// Replaces every occurrence of `what` in `text`, left to right; inserted text is not searched
// again. Returns the number of replacements (0, and no change, for an empty text or `what`).
int ReplaceAll(std::wstring& text, const std::wstring& what, const std::wstring& with);

// Drops a leading date-and-time stamp of 20 characters: for a text longer than 20 characters whose
// first character is '2', the text from the 21st character on; otherwise the empty text.
std::wstring StripTimePrefix(const std::wstring& text);

}  // namespace FuntionImpl
