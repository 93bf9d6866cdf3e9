/*
 * Exercises the install step's pure command-line helpers: language codes, the silent installer
 * switches for the main product and for sub-programs, the channel value and the registry record of
 * the installed language. Each built line is compared as exact text and also re-split with the
 * platform's Windows command-line splitter, so a test proves both the quoting and that every value
 * stays a single argument. Input() gives a fixed baseline that each test copies and changes one
 * field of.
 */
#include "install/command_line.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/registry.h"
#include "test_support.h"
#include "util/text.h"

using namespace kv::install;
using kv::platform::RegRoot;

namespace {

// Converts to UTF-8 and splits by Windows argv rules, yielding the arguments the installer would
// really receive; text that looks right can still split differently.
std::vector<std::string> Split(const std::wstring& line) {
  return kv::platform::SplitWindowsCommandLine(FuntionImpl::WideToUtf8(line));
}

// The time fields hour 9, minute 30, second 10 end the 14-digit stamp in every expected log name
// as 093010; the milliseconds (123) never appear in it.
MainLineInput Input() {
  MainLineInput in;
  in.installDir = L"/opt/Kestravian/Kestravian Vexel";
  in.uiLanguage = 0;
  in.downloaderId = 8946;
  in.softwareName = L"Kestravian Vexel";
  in.channel = L"null";
  in.tempDir = L"/tmp/";
  in.now = {2026, 12, 14, 9, 30, 10, 123};
  return in;
}

}  // namespace

TEST(CommandLine, LanguageCodesAndTheJpRule) {
  // Language 1 gives "jp" from InstallerLangValue only for downloader ids 117 and 125, "ja" for
  // the other ids, while InnoLanguageCode ignores the id; indexes 20 and -1 fall back to "en" in
  // both.
  struct Case {
    int language, downloaderId;
    const wchar_t* langValue;
    const wchar_t* innoCode;
  } cases[] = {
      {1, 117, L"jp", L"ja"}, {1, 125, L"jp", L"ja"}, {1, 121, L"ja", L"ja"}, {1, 576, L"ja", L"ja"},
      {1, 116, L"ja", L"ja"}, {0, 117, L"en", L"en"}, {11, 8946, L"ko", L"ko"}, {19, 1, L"cz", L"cz"},
      {18, 1, L"se", L"se"},  {20, 1, L"en", L"en"},  {-1, 1, L"en", L"en"},
  };
  for (const Case& c : cases) {
    // Packs both inputs into one trace number, e.g. language 1 with id 117 traces as 1117.
    SCOPED_TRACE(c.language * 1000 + c.downloaderId);
    EXPECT_EQ(InstallerLangValue(c.language, c.downloaderId), c.langValue);
    EXPECT_EQ(InnoLanguageCode(c.language), c.innoCode);
  }
}

TEST(CommandLine, MainLineExactTextAndItsArguments) {
  std::wstring line;
  // /DIR gains a trailing slash and is quoted for its space; the log name is tempDir +
  // softwareName + "_Setup_" + stamp + ".log".
  ASSERT_TRUE(BuildMainCommandLine(Input(), line));
  EXPECT_EQ(line,
            L" /VERYSILENT /SP- /NORESTART /DIR=\"/opt/Kestravian/Kestravian Vexel/\" /LANG=en"
            L" /LOG=\"/tmp/Kestravian Vexel_Setup_20261214093010.log\" /sptrack null");
  // Quotes vanish in the split and "/sptrack" and its value come out as separate arguments, eight
  // in all.
  EXPECT_EQ(Split(line), (std::vector<std::string>{"/VERYSILENT", "/SP-", "/NORESTART",
                                                   "/DIR=/opt/Kestravian/Kestravian Vexel/", "/LANG=en",
                                                   "/LOG=/tmp/Kestravian Vexel_Setup_20261214093010.log",
                                                   "/sptrack", "null"}));
  MainLineInput noTemp = Input();
  noTemp.tempDir.reset();
  // An empty tempDir drops /LOG entirely rather than writing it with no folder.
  ASSERT_TRUE(BuildMainCommandLine(noTemp, line));
  EXPECT_EQ(line, L" /VERYSILENT /SP- /NORESTART /DIR=\"/opt/Kestravian/Kestravian Vexel/\" /LANG=en /sptrack null");
}

// Without a known temporary folder the installer gets no /LOG at all, never a relative one; without
// an install directory it gets no command line.
TEST(CommandLine, NoRelativeLogPathAndNoEmptyDirectory) {
  const std::wstring withoutLog =
      L" /VERYSILENT /SP- /NORESTART /DIR=\"/opt/Kestravian/Kestravian Vexel/\" /LANG=en /sptrack null";
  const struct {
    const wchar_t* temp;
    bool hasLog;
  } cases[] = {{L"", false}, {L"tmp/", false}, {L"./", false}, {L"/var/tmp/", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(FuntionImpl::WideToUtf8(c.temp));
    EXPECT_EQ(InstallerLogFolder(c.temp).has_value(), c.hasLog);
    MainLineInput in = Input();
    in.tempDir = InstallerLogFolder(c.temp);
    std::wstring line;
    ASSERT_TRUE(BuildMainCommandLine(in, line));
    if (c.hasLog) {
      EXPECT_NE(line.find(L" /LOG=\"/var/tmp/Kestravian Vexel_Setup_20261214093010.log\""), std::wstring::npos);
    } else {
      EXPECT_EQ(line, withoutLog);
    }
    // The builder itself never writes a relative log path either.
    in.tempDir = c.temp;
    // Raw temp text goes straight to the builder here, so the line must equal withoutLog exactly
    // when the folder is not absolute, and differ for "/var/tmp/".
    ASSERT_TRUE(BuildMainCommandLine(in, line));
    EXPECT_EQ(line == withoutLog, !c.hasLog);
  }
  MainLineInput in = Input();
  in.installDir.clear();
  std::wstring line;
  // Both builders report failure for an empty install directory instead of emitting a line without
  // a usable /DIR.
  EXPECT_FALSE(BuildMainCommandLine(in, line));
  EXPECT_FALSE(BuildSubProgramCommandLine(L"", L"Tool", L"/tmp/p", L"en", L"null", line));
}

// No value can close its quotes early and add a switch of its own.
TEST(CommandLine, ValuesCannotAddSwitches) {
  MainLineInput in = Input();
  in.installDir = L"/opt/x\" /LOG=\"/etc/passwd";
  std::wstring line;
  // A double quote inside a value makes the builder return false.
  EXPECT_FALSE(BuildMainCommandLine(in, line));

  in = Input();
  in.installDir = L"/opt/dir\\";  // a trailing backslash must not escape the closing quote
  ASSERT_TRUE(BuildMainCommandLine(in, line));
  auto args = Split(line);
  ASSERT_EQ(args.size(), 8u);
  // The appended slash sits between the backslash and the closing quote, so the backslash stays
  // literal.
  EXPECT_EQ(args[3], "/DIR=/opt/dir\\/");

  in = Input();
  in.softwareName = L"../../etc/evil\\";
  ASSERT_TRUE(BuildMainCommandLine(in, line));
  args = Split(line);
  ASSERT_EQ(args.size(), 8u);
  // Slashes in the product name become underscores in the log file name, keeping it inside
  // tempDir; the backslash is kept and followed by "_Setup_", not by a quote.
  EXPECT_EQ(args[5], "/LOG=/tmp/.._.._etc_evil\\_Setup_20261214093010.log");

  // A true flag with a file name starting "kv_setup" yields the quoted bare file name; another
  // name, a false flag or a name with a quote yields "null", and a trailing backslash is doubled
  // before the closing quote.
  EXPECT_EQ(ChannelValue(true, L"/home/u/Downloads/kv_setup_site12.exe"), L"\"kv_setup_site12.exe\"");
  EXPECT_EQ(ChannelValue(true, L"/home/u/Downloads/kvsetup.exe"), L"null");
  EXPECT_EQ(ChannelValue(false, L"/home/u/kv_setup.exe"), L"null");
  EXPECT_EQ(ChannelValue(true, L"/home/u/kv_setup\" /DIR=x.exe"), L"null");
  EXPECT_EQ(ChannelValue(true, L"/home/u/kv_setup\\"), L"\"kv_setup\\\\\"");
  in = Input();
  in.channel = ChannelValue(true, L"/d/kv_a b\\");
  ASSERT_TRUE(BuildMainCommandLine(in, line));
  args = Split(line);
  ASSERT_EQ(args.size(), 8u);
  // Space and trailing backslash still arrive as one argument at index 7.
  EXPECT_EQ(args[7], "kv_a b\\");
}

TEST(CommandLine, SubProgramLine) {
  std::wstring line;
  // The sub-program /DIR is installDir + "/" + folder with no slash added after, /LANG and the
  // channel are passed verbatim, and /LOG is the package path + ".install.log".
  ASSERT_TRUE(BuildSubProgramCommandLine(L"/opt/Kestravian/Kestravian Vexel", L"Tool", L"/tmp/kit/tool_1.exe", L"jp",
                                         L"\"kv_setup.exe\"", line));
  EXPECT_EQ(line,
            L" /VERYSILENT /SP- /NORESTART /DIR=\"/opt/Kestravian/Kestravian Vexel/Tool\" /LANG=jp"
            L" /LOG=\"/tmp/kit/tool_1.exe.install.log\" /sptrack \"kv_setup.exe\"");
  EXPECT_FALSE(BuildSubProgramCommandLine(L"/opt", L"T\" /X=\"", L"/tmp/p", L"en", L"null", line));
  ASSERT_TRUE(BuildSubProgramCommandLine(L"/opt", L"T\\", L"/tmp/p", L"en", L"null", line));
  const auto args = Split(line);
  ASSERT_EQ(args.size(), 8u);
  // The trailing backslash of the folder still ends one argument, so the builder escapes it before
  // the closing quote.
  EXPECT_EQ(args[3], "/DIR=/opt/T\\");
  EXPECT_EQ(args[5], "/LOG=/tmp/p.install.log");
}

TEST(CommandLine, RecordInstalledLanguage) {
  kv::test::Sandbox box;
  // The language is read back from the uninstall key built as "{" + product name + "}_is1".
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{Kestravian Vexel}_is1";
  struct Case {
    int language, downloaderId;
    const wchar_t* expected;
  } cases[] = {{11, 8946, L"ko"}, {1, 117, L"ja"}, {1, 121, L"ja"}, {0, 1, L"en"}, {42, 1, L"en"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(RecordInstalledLanguage(c.language, c.downloaderId, L"Kestravian Vexel"));
    std::wstring value;
    ASSERT_TRUE(kv::platform::RegistryReadString(RegRoot::LocalMachine, key, L"Inno Setup: Language", value));
    EXPECT_EQ(value, c.expected);
  }
  std::wstring value;
  // Downloader ids 104, 113 and 114 also write a current-user value: 104 writes a language name,
  // while 113 and 114 share kLanguageKey113 with locale text.
  ASSERT_TRUE(RecordInstalledLanguage(2, 104, L"X"));
  ASSERT_TRUE(kv::platform::RegistryReadString(RegRoot::CurrentUser, kLanguageKey104, L"kCurrentLanguage", value));
  EXPECT_EQ(value, L"Chinese");
  ASSERT_TRUE(RecordInstalledLanguage(7, 114, L"X"));
  ASSERT_TRUE(kv::platform::RegistryReadString(RegRoot::CurrentUser, kLanguageKey113, L"Lang", value));
  EXPECT_EQ(value, L"pt_BR");
  ASSERT_TRUE(RecordInstalledLanguage(9, 113, L"X"));
  ASSERT_TRUE(kv::platform::RegistryReadString(RegRoot::CurrentUser, kLanguageKey113, L"Lang", value));
  EXPECT_EQ(value, L"en_US");
  // A product name with a key separator would write into another key.
  EXPECT_FALSE(RecordInstalledLanguage(0, 1, L"x}_is1\\..\\Other"));
}
