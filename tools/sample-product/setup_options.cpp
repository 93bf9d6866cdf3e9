/*
 * Reads an installer command line. SplitInnoCommandLine breaks the raw line into arguments, and
 * ParseSetupArguments sorts those arguments into SetupOptions. InstallFolderFromDirValue turns the
 * raw /DIR string into a folder, and LanguageFromLangValue turns the raw /LANG string into a
 * language name.
 */
#include "setup_options.h"

#include <algorithm>
#include <cctype>

namespace kv::sample {
namespace {

std::string Lower(std::string s) {
  // Each byte passes through unsigned char before tolower, because a negative char is outside the
  // range tolower accepts.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Unquote(const std::string& s) {
  std::string out;
  // Quotes are removed wherever they stand, not only at the ends, so "/DIR="C:\A"" becomes
  // /DIR=C:\A.
  std::copy_if(s.begin(), s.end(), std::back_inserter(out), [](char c) { return c != '"'; });
  return out;
}

}  // namespace

SetupOptions ParseSetupArguments(const std::vector<std::string>& args) {
  SetupOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string arg = Unquote(args[i]);
    const std::size_t eq = arg.find('=');
    const std::string name = Lower(arg.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : arg.substr(eq + 1);
    const bool hasValue = eq != std::string::npos;
    // The flag switches match only when there is no "=", so "/SILENT=1" falls through to ignored.
    if (name == "/silent" && !hasValue) {
      o.silent = true;
    } else if (name == "/verysilent" && !hasValue) {
      o.verySilent = true;
    } else if (name == "/sp-" && !hasValue) {
      o.noStartPage = true;
    } else if (name == "/norestart" && !hasValue) {
      o.noRestart = true;
    } else if (name == "/suppressmsgboxes" && !hasValue) {
      o.suppressMsgBoxes = true;
    } else if (name == "/dir" && hasValue) {
      o.dir = value;
    } else if (name == "/lang" && hasValue) {
      o.lang = value;
    } else if (name == "/log") {
      o.logRequested = true;
      o.logFile = value;
    } else if (name == "/sptrack") {
      if (hasValue) {
        o.channel = value;
      } else if (i + 1 < args.size() && (args[i + 1].empty() || args[i + 1][0] != '/')) {
        o.channel = Unquote(args[++i]);
      }
    } else {
      // The raw argument is kept, quotes included.
      o.ignored.push_back(args[i]);
    }
  }
  return o;
}

std::vector<std::string> SplitInnoCommandLine(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (true) {
    // Blanks, and empty quoted pairs in front of an argument, are skipped.
    while (true) {
      while (i < n && blank(line[i])) ++i;
      // A "" pair in front of an argument is skipped like a blank, so it never produces an empty
      // argument.
      if (i + 1 < n && line[i] == '"' && line[i + 1] == '"') {
        i += 2;
      } else {
        break;
      }
    }
    if (i >= n) break;
    std::string arg;
    while (i < n && !blank(line[i])) {
      if (line[i] == '"') {
        ++i;
        while (i < n && line[i] != '"') arg.push_back(line[i++]);
        if (i < n) ++i;  // the closing quote
      } else {
        arg.push_back(line[i++]);
      }
    }
    out.push_back(arg);
  }
  return out;
}

std::string InstallFolderFromDirValue(const std::string& value) {
  std::string dir = value;
  while (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  if (dir == "\\") dir.clear();
  return dir;
}

std::string LanguageFromLangValue(const std::string& value) {
  static const char* const kNames[] = {"en", "ja", "zhcn", "es", "de", "fr", "ru", "pt", "ar", "it",
                                       "zhtw", "ko", "nl", "id", "tr", "hi", "th", "my", "se", "cz"};
  const std::string v = Lower(value);
  // Matching is case-insensitive after Lower, so "JP" and "Ja" both give "ja". Any value not in
  // kNames, the empty value included, gives "en".
  if (v == "jp") return "ja";
  for (const char* name : kNames) {
    if (v == name) return name;
  }
  return "en";
}

}  // namespace kv::sample
