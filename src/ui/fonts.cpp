/*
 * Feeds skin fonts into the process's current fontconfig configuration and asks fontconfig which
 * family a name resolves to. Each change fontconfig accepts is followed by ResetFontCaches, so
 * text rendering picks up the new faces.
 */
#include "ui/fonts.h"

#include <fontconfig/fontconfig.h>

#include "ui/text_render.h"
#include "util/log.h"

namespace kv::ui {

bool LoadSkinFontConfig(const std::string& confXmlText) {
  FcConfig* config = FcConfigGetCurrent();
  if (config == nullptr) return false;
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(confXmlText.c_str()), FcTrue)) {
    LOG(INFO) << " UI: the skin's font configuration was refused";
    return false;
  }
  // The font set is rebuilt before the caches are dropped, so text measured afterwards sees the
  // new configuration.
  FcConfigBuildFonts(config);
  ResetFontCaches();
  return true;
}

bool AddSkinFontFile(const std::string& path) {
  if (!FcConfigAppFontAddFile(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(path.c_str()))) return false;
  ResetFontCaches();
  return true;
}

std::string ResolveFontFamily(const std::string& family) {
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string out;
  FcChar8* name = nullptr;
  // Empty when nothing matches or the match carries no family.
  if (match != nullptr && FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) {
    out = reinterpret_cast<const char*>(name);
  }
  if (match != nullptr) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return out;
}

}  // namespace kv::ui
