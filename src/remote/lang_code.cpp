#include "remote/lang_code.h"

#include <array>

std::string GetLangCode(EnumLanguage language) {
  // In the order of the installer's language files. Malay and Swedish carry the codes the
  // services were built with ("my", "se"), not the ISO ones; the services match them literally.
  static constexpr std::array<const char*, 20> kCodes = {
      "en", "ja", "zh-cn", "es", "de", "fr", "ru", "pt", "ar", "it",
      "zh-tw", "ko", "nl", "id", "tr", "hi", "th", "my", "se", "cz"};
  const int index = static_cast<int>(language);
  if (index < 0 || index >= static_cast<int>(kCodes.size())) return "en";
  return kCodes[static_cast<std::size_t>(index)];
}
