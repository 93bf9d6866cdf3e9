// The skin's fontconfig file: every face the layouts name must reach a real font for every script
// of the twenty languages, with the system configuration underneath as the installer loads it.
#include "platform/skin_resource.h"
#include "platform/zip_archive.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>

namespace {

struct FontConfig {
  FcConfig* config = nullptr;
  FontConfig() {
    kv::platform::ZipArchive archive;
    std::string conf;
    if (!archive.Open(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize()) ||
        !archive.Read("fonts.conf", conf))
      return;
    config = FcInitLoadConfigAndFonts();
    if (config &&
        !FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(conf.c_str()), FcTrue)) {
      FcConfigDestroy(config);
      config = nullptr;
    }
  }
  ~FontConfig() {
    if (config) FcConfigDestroy(config);
  }

  // The family of the first font in the face's fallback order that draws the character.
  std::string FontFor(const char* face, FcChar32 ch) const {
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(face));
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    FcFontSet* set = FcFontSort(config, pat, FcFalse, nullptr, &result);
    std::string family;
    for (int i = 0; set && i < set->nfont && family.empty(); ++i) {
      FcCharSet* cs = nullptr;
      FcChar8* name = nullptr;
      if (FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &cs) == FcResultMatch && FcCharSetHasChar(cs, ch) &&
          FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch)
        family = reinterpret_cast<const char*>(name);
    }
    if (set) FcFontSetDestroy(set);
    FcPatternDestroy(pat);
    return family;
  }
};

TEST(SkinFonts, EveryFaceReachesAFreeFontForEveryScript) {
  FontConfig fc;
  ASSERT_NE(fc.config, nullptr) << "fonts.conf missing from the skin or not valid fontconfig XML";
  const struct {
    const char* script;
    FcChar32 ch;
  } scripts[] = {{"Latin", U'é'},  {"Cyrillic", U'Ж'}, {"Han", U'中'},        {"Kana", U'あ'},
                 {"Hangul", U'한'}, {"Thai", U'ก'},     {"Devanagari", U'क'}, {"Arabic", U'ع'}};
  for (const char* face : {"Microsoft YaHei", "Tahoma", "Times New Roman", "batang", "Meiryo UI"}) {
    for (const auto& s : scripts) {
      const std::string family = fc.FontFor(face, s.ch);
      EXPECT_FALSE(family.empty()) << face << " has no font for " << s.script;
      EXPECT_TRUE(family.rfind("Noto", 0) == 0 || family.rfind("DejaVu", 0) == 0)
          << face << " draws " << s.script << " with " << family;
    }
  }
  // The faces that carry a script of their own use the matching regional font.
  EXPECT_EQ(fc.FontFor("Meiryo UI", U'あ'), "Noto Sans CJK JP");
  EXPECT_EQ(fc.FontFor("batang", U'한'), "Noto Serif CJK KR");
  EXPECT_EQ(fc.FontFor("Microsoft YaHei", U'中'), "Noto Sans CJK SC");
  EXPECT_EQ(fc.FontFor("Microsoft YaHei:lang=ja", U'中'), "Noto Sans CJK JP");
  EXPECT_EQ(fc.FontFor("Microsoft YaHei:lang=zh-tw", U'中'), "Noto Sans CJK TC");
}

}  // namespace
