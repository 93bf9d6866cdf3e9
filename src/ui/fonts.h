// Fonts the skin brings: a fontconfig configuration (mapping the faces the layouts name to the
// fonts installed here) and font files.
#pragma once

#include <string>

namespace kv::ui {

// Loads a fontconfig configuration given as XML text into the process's configuration and makes
// text rendering use it. False when fontconfig refuses the text.
bool LoadSkinFontConfig(const std::string& confXmlText);
// Adds one font file (TTF/OTF) for this process only.
bool AddSkinFontFile(const std::string& path);
// The face fontconfig actually uses for `family` (for tests and diagnostics).
std::string ResolveFontFamily(const std::string& family);

}  // namespace kv::ui
