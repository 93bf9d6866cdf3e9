// The sample setup's command line, read the way an Inno Setup installer reads its own.
#pragma once

#include <string>
#include <vector>

namespace kv::sample {

struct SetupOptions {
  bool silent = false;       // /SILENT
  bool verySilent = false;   // /VERYSILENT
  bool noStartPage = false;  // /SP-
  bool noRestart = false;    // /NORESTART
  bool suppressMsgBoxes = false;
  bool logRequested = false;  // /LOG or /LOG="file"
  std::string dir;            // /DIR=, as given (quotes already removed)
  std::string lang;           // /LANG=
  std::string logFile;        // /LOG= (empty with a bare /LOG)
  std::string channel;        // /sptrack VALUE (the next argument) or /sptrack=VALUE
  std::vector<std::string> ignored;  // unknown parameters, kept for the log
};

// Switch names compare case-insensitively; a value is what follows the first "=". Double quotes
// still present in an argument are removed (a command-line splitter may leave them).
SetupOptions ParseSetupArguments(const std::vector<std::string>& args);

// Splits a Windows command line the way Inno Setup reads its own (Delphi's ParamStr): blanks and
// control characters separate arguments, a double quote toggles quoting and is dropped, and a
// backslash is an ordinary character, so "/DIR="C:\Apps\Vexel\"" gives /DIR=C:\Apps\Vexel\.
std::vector<std::string> SplitInnoCommandLine(const std::string& line);

// The install folder from a /DIR value: backslashes that end it (the Windows folder terminator)
// and trailing slashes are dropped. Empty when the value is empty.
std::string InstallFolderFromDirValue(const std::string& value);

// The language the setup runs in for a /LANG value: one of the product's language names, "en"
// for an unknown one. "jp" (the Japanese name some products use) is the same language as "ja".
std::string LanguageFromLangValue(const std::string& value);

}  // namespace kv::sample
