// The language codes of the maker's web services, by installer interface language.
#pragma once

#include <string>

#include "platform/enum_language.h"

// The service code of `language` ("en", "ja", "zh-cn", ...); "en" for a value outside the table.
std::string GetLangCode(EnumLanguage language);
