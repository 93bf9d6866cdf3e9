/*
 * Tests a file-backed registry that mimics Windows keys and typed values. Each root maps to its
 * own hive file in the folder named by KV_REGISTRY_ROOT, stored as JSON with a format tag, a
 * version and a list of keys. The tests cover round trips of each type, case-insensitive keys and
 * names that keep their first spelling, keys that exist implicitly, subtree deletion and Unicode
 * stored as UTF-8. They also cover a fixed-buffer string read, writers in parallel threads and
 * processes, leftover temporary files, and damaged hives being set aside with a ".damaged-" suffix
 * and logged. The fixture gives every test a fresh folder.
 */
#include "platform/registry.h"
#include "common/temp_dir.h"
#include "util/log.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

using kv::platform::RegRoot;
namespace fs = std::filesystem;

namespace {

// The key most tests write to; later tests match it under other spellings.
const std::wstring kKey = L"SOFTWARE\\Kestravian\\Downloader2.5.0";

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(m_dir.path().empty());
    setenv("KV_REGISTRY_ROOT", m_dir.path().c_str(), 1);
  }
  void TearDown() override { unsetenv("KV_REGISTRY_ROOT"); }

  // Returns "<missing>" when the read fails, so one comparison tells a missing value from an empty
  // one. This relies on a failed read leaving out untouched, which the type-mismatch checks below
  // confirm.
  static std::wstring ReadString(RegRoot root, const std::wstring& key, const std::wstring& name) {
    std::wstring out = L"<missing>";
    kv::platform::RegistryReadString(root, key, name, out);
    return out;
  }

  // Lists the full paths of entries in the registry folder whose file name begins with prefix.
  // rfind(prefix, 0) == 0 only tests position zero, so it acts as a starts-with check.
  std::vector<std::string> FilesStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(m_dir.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) found.push_back(entry.path().string());
    }
    return found;
  }

  kv::test::TempDir m_dir;
};

TEST_F(RegistryTest, ValuesOfEachTypeRoundTripAndHivesAreSeparate) {
  using namespace kv::platform;
  EXPECT_TRUE(RegistryWriteString(RegRoot::LocalMachine, kKey, L"GA_PC", L"1"));
  // All 32 bits set checks that the full unsigned range survives the round trip.
  EXPECT_TRUE(RegistryWriteDword(RegRoot::CurrentUser, kKey, L"Count", 0xFFFFFFFFu));
  // Backslashes, question marks and a leading exclamation mark must be stored and returned exactly
  // as given.
  const std::vector<std::wstring> renames = {L"\\??\\C:\\a.dll", L"!\\??\\C:\\b.dll"};
  EXPECT_TRUE(RegistryWriteMultiString(RegRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                       L"PendingFileRenameOperations", renames));

  EXPECT_EQ(ReadString(RegRoot::LocalMachine, kKey, L"GA_PC"), L"1");
  // GA_PC was written only to LocalMachine, so CurrentUser must not see it.
  EXPECT_EQ(ReadString(RegRoot::CurrentUser, kKey, L"GA_PC"), L"<missing>");
  std::uint32_t n = 0;
  EXPECT_TRUE(RegistryReadDword(RegRoot::CurrentUser, kKey, L"Count", n));
  EXPECT_EQ(n, 0xFFFFFFFFu);
  std::vector<std::wstring> list;
  EXPECT_TRUE(RegistryReadMultiString(RegRoot::LocalMachine, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                      L"PendingFileRenameOperations", list));
  EXPECT_EQ(list, renames);

  // A value is read only as its own type.
  std::wstring s = L"kept";
  // A DWORD read as a string fails and leaves s as it was.
  EXPECT_FALSE(RegistryReadString(RegRoot::CurrentUser, kKey, L"Count", s));
  EXPECT_EQ(s, L"kept");
  EXPECT_FALSE(RegistryReadDword(RegRoot::LocalMachine, kKey, L"GA_PC", n));
  // An empty string would end a Windows multi-string early; it is refused.
  EXPECT_FALSE(RegistryWriteMultiString(RegRoot::LocalMachine, kKey, L"M", {L"a", L"", L"b"}));

  // The two roots use different files, both directly inside the folder from KV_REGISTRY_ROOT.
  EXPECT_NE(RegistryHiveFile(RegRoot::LocalMachine), RegistryHiveFile(RegRoot::CurrentUser));
  EXPECT_EQ(fs::path(RegistryHiveFile(RegRoot::LocalMachine)).parent_path(), fs::path(m_dir.path()));
}

TEST_F(RegistryTest, KeysAndNamesIgnoreCaseAndKeepTheirFirstSpelling) {
  using namespace kv::platform;
  ASSERT_TRUE(RegistryWriteString(RegRoot::LocalMachine, kKey, L"GA_PC", L"1"));
  EXPECT_EQ(ReadString(RegRoot::LocalMachine, L"software\\KESTRAVIAN\\downloader2.5.0", L"ga_pc"), L"1");
  // Leading, trailing and doubled backslashes in a key path are ignored.
  EXPECT_EQ(ReadString(RegRoot::LocalMachine, L"\\SOFTWARE\\\\Kestravian\\Downloader2.5.0\\", L"GA_PC"), L"1");
  // Overwriting through another spelling replaces the one value.
  ASSERT_TRUE(RegistryWriteString(RegRoot::LocalMachine, L"SoftWare\\kestravian\\DOWNLOADER2.5.0", L"Ga_Pc", L"2"));
  EXPECT_EQ(ReadString(RegRoot::LocalMachine, kKey, L"GA_PC"), L"2");
  // Case folding is not limited to ASCII.
  ASSERT_TRUE(RegistryWriteString(RegRoot::CurrentUser, L"Software\\Ärger Ωmega", L"Größe", L"x"));
  EXPECT_EQ(ReadString(RegRoot::CurrentUser, L"SOFTWARE\\äRGER ωMEGA", L"GRößE"), L"x");

  // The hive text keeps the first spelling of the key and value name; the spelling used for the
  // overwrite, Ga_Pc, never appears.
  std::ifstream in(RegistryHiveFile(RegRoot::LocalMachine));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Downloader2.5.0"), std::string::npos);
  EXPECT_NE(text.find("\"GA_PC\""), std::string::npos);
  EXPECT_EQ(text.find("Ga_Pc"), std::string::npos);
}

TEST_F(RegistryTest, KeysExistThroughTheirSubkeysAndDeleteWithThem) {
  using namespace kv::platform;
  // Writing under A\B\C makes A and A\B exist without values of their own. The empty path is the
  // root and always exists.
  ASSERT_TRUE(RegistryWriteString(RegRoot::LocalMachine, L"A\\B\\C", L"v", L"1"));
  ASSERT_TRUE(RegistryWriteString(RegRoot::LocalMachine, L"A B", L"v", L"2"));
  EXPECT_TRUE(RegistryKeyExists(RegRoot::LocalMachine, L"a\\b"));
  EXPECT_TRUE(RegistryKeyExists(RegRoot::LocalMachine, L"A"));
  EXPECT_TRUE(RegistryKeyExists(RegRoot::LocalMachine, L""));
  EXPECT_FALSE(RegistryKeyExists(RegRoot::LocalMachine, L"A\\B\\C\\D"));
  // The two literals join into A\B\CC, which shares a prefix with C but is a different key.
  EXPECT_FALSE(RegistryKeyExists(RegRoot::LocalMachine, L"A\\B\\"  L"CC"));
  // Keys every machine has exist in an empty store too.
  EXPECT_TRUE(RegistryKeyExists(RegRoot::LocalMachine, L"SoftWare\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
  EXPECT_TRUE(RegistryKeyExists(RegRoot::LocalMachine, L"SOFTWARE\\Microsoft"));
  // Only the native Uninstall path is implied. The WOW6432Node path is not, and neither is a
  // system path asked for under CurrentUser.
  EXPECT_FALSE(RegistryKeyExists(RegRoot::LocalMachine, L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"));
  EXPECT_FALSE(RegistryKeyExists(RegRoot::CurrentUser, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager"));
  // A key created with no values still exists, and it is found under another spelling.
  EXPECT_TRUE(RegistryCreateKey(RegRoot::LocalMachine, L"Empty\\Key"));
  EXPECT_TRUE(RegistryKeyExists(RegRoot::LocalMachine, L"EMPTY\\key"));

  // Deleting a missing value reports false. Names ignore case, so V deletes v.
  EXPECT_FALSE(RegistryDeleteValue(RegRoot::LocalMachine, L"A\\B\\C", L"absent"));
  EXPECT_TRUE(RegistryDeleteValue(RegRoot::LocalMachine, L"A\\B\\C", L"V"));
  EXPECT_EQ(ReadString(RegRoot::LocalMachine, L"A\\B\\C", L"v"), L"<missing>");

  // The root cannot be deleted.
  EXPECT_FALSE(RegistryDeleteKey(RegRoot::LocalMachine, L""));
  // Deleting "a" removes the whole subtree under A. A second delete fails because nothing is left.
  EXPECT_TRUE(RegistryDeleteKey(RegRoot::LocalMachine, L"a"));
  EXPECT_FALSE(RegistryKeyExists(RegRoot::LocalMachine, L"A\\B\\C"));
  EXPECT_FALSE(RegistryKeyExists(RegRoot::LocalMachine, L"A"));
  EXPECT_EQ(ReadString(RegRoot::LocalMachine, L"A B", L"v"), L"2");  // a sibling with a longer name stays
  EXPECT_FALSE(RegistryDeleteKey(RegRoot::LocalMachine, L"A"));
}

TEST_F(RegistryTest, AnyUnicodeRoundTripsAndLoneSurrogatesBecomeReplacement) {
  using namespace kv::platform;
  const std::vector<std::wstring> texts = {
      L"",
      L"中文 日本語 한국어",
      L"\U0001F600 emoji outside the BMP",
      L"עברית العربية",
      L"e\u0301 combining, \"quotes\", back\\slash, new\nline, tab\t",
      std::wstring(L"embedded\0null", 13),
      std::wstring(1, static_cast<wchar_t>(0xD800)) + L" lone surrogate",
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The index makes every name unique, and appending the text puts embedded nulls and surrogates
    // into names as well as values.
    const std::wstring name = L"名前 " + std::to_wstring(i) + texts[i];
    // The key uses the first three units of each text, so the empty text gives a trailing
    // backslash, which key paths ignore.
    ASSERT_TRUE(RegistryWriteString(RegRoot::CurrentUser, L"Ключ\\" + texts[i].substr(0, 3), name, texts[i]));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::wstring name = L"名前 " + std::to_wstring(i) + texts[i];
    // Stored as UTF-8: a lone surrogate comes back as U+FFFD, and its name still finds it.
    std::wstring expected = texts[i];
    for (wchar_t& c : expected) {
      // With a 4-byte wchar_t, as on Linux, the emoji is a single unit, so only the lone surrogate
      // falls in this range.
      if (c >= 0xD800 && c <= 0xDFFF) c = L'\uFFFD';
    }
    EXPECT_EQ(ReadString(RegRoot::CurrentUser, L"Ключ\\" + texts[i].substr(0, 3), name), expected) << i;
  }
}

// A 260-byte buffer holds 129 UTF-16 units and the terminating null.
TEST_F(RegistryTest, RegReadStringGivesEmptyForValuesBeyondTheBuffer) {
  struct Case {
    std::wstring value;
    bool fits;
  };
  // Units are counted in UTF-16, where each code point outside the BMP takes two. So 64 emoji make
  // 128 units and fit, while 65 make 130 and do not, although the wide strings hold only 64 and 65
  // elements.
  const std::vector<Case> cases = {
      {std::wstring(129, L'x'), true},
      {std::wstring(130, L'x'), false},
      {std::wstring(200, L'x'), false},
      {std::wstring(64, L'\U0001F600'), true},    // 128 units
      {std::wstring(65, L'\U0001F600'), false},   // 130 units
      {std::wstring(L"ab\0cd", 5), true},          // the text ends at the null
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::wstring name = L"v" + std::to_wstring(i);
    ASSERT_TRUE(FuntionImpl::RegWriteString(RegRoot::LocalMachine, kKey, name, cases[i].value));
    const std::wstring got = FuntionImpl::RegReadString(RegRoot::LocalMachine, kKey, name);
    // A value that does not fit comes back empty, not truncated.
    if (!cases[i].fits) {
      EXPECT_EQ(got, L"") << i;
    } else {
      // c_str() cuts the expectation at the first null, so "ab\0cd" is expected back as "ab".
      EXPECT_EQ(got, std::wstring(cases[i].value.c_str())) << i;
    }
  }
  // A missing value and a missing key both give an empty string.
  EXPECT_EQ(FuntionImpl::RegReadString(RegRoot::LocalMachine, kKey, L"absent"), L"");
  EXPECT_EQ(FuntionImpl::RegReadString(RegRoot::LocalMachine, L"No\\Such\\Key", L"v0"), L"");
}

// Three forked processes write DWORDs p<process>_<i>, and two threads write strings t<thread>_<i>,
// 15 each, into one key under different spellings of "Shared". All 75 values must be present
// afterwards; a writer that saved a stale copy of the hive would drop values written by others.
TEST_F(RegistryTest, ConcurrentWritersInThreadsAndProcessesLoseNothing) {
  using namespace kv::platform;
  constexpr int kProcesses = 3;
  constexpr int kThreads = 2;
  constexpr int kEach = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit so it never runs the parent's test teardown or exit handlers;
    // status 1 reports any failed write.
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < kEach; ++i) {
        // The write comes before && ok, so every write still runs after a failure.
        ok = RegistryWriteDword(RegRoot::LocalMachine, L"Shared", L"p" + std::to_wstring(p) + L"_" + std::to_wstring(i),
                                static_cast<std::uint32_t>(i)) && ok;
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // The result of each thread write is ignored here; the reads at the end check every value.
        RegistryWriteString(RegRoot::LocalMachine, L"shared", L"t" + std::to_wstring(t) + L"_" + std::to_wstring(i),
                            std::to_wstring(i));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int i = 0; i < kEach; ++i) {
    for (int p = 0; p < kProcesses; ++p) {
      // No write uses 99, so a read that fails without touching n also fails the equality check.
      std::uint32_t n = 99;
      EXPECT_TRUE(RegistryReadDword(RegRoot::LocalMachine, L"SHARED", L"p" + std::to_wstring(p) + L"_" + std::to_wstring(i), n));
      EXPECT_EQ(n, static_cast<std::uint32_t>(i));
    }
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(ReadString(RegRoot::LocalMachine, L"Shared", L"t" + std::to_wstring(t) + L"_" + std::to_wstring(i)),
                std::to_wstring(i));
    }
  }
}

TEST_F(RegistryTest, WriterKilledAtAnyMomentLeavesAWholeHive) {
  using namespace kv::platform;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child writes v0, v1, … in order, one value per call, until it is killed.
    for (int i = 0; i < 100000; ++i) RegistryWriteString(RegRoot::LocalMachine, kKey, L"v" + std::to_wstring(i), L"x");
    _exit(0);
  }
  // Let it write a few values, then kill it wherever it is.
  std::wstring out;
  // Polls every 5 ms, up to 2000 times (about ten seconds), until v3 can be read, so at least four
  // values exist before the kill.
  for (int waited = 0; waited < 2000 && !RegistryReadString(RegRoot::LocalMachine, kKey, L"v3", out); ++waited) {
    usleep(5000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // out holds "x" only if the poll actually saw v3.
  ASSERT_EQ(out, L"x");

  // The values present are exactly v0 .. vN: whole writes, in order, none torn.
  int present = 0;
  while (RegistryReadString(RegRoot::LocalMachine, kKey, L"v" + std::to_wstring(present), out)) ++present;
  EXPECT_GE(present, 4);
  // The three names after the run must be absent, so no later value was saved while an earlier one
  // was lost.
  for (int i = present; i < present + 3; ++i) {
    EXPECT_FALSE(RegistryReadString(RegRoot::LocalMachine, kKey, L"v" + std::to_wstring(i), out));
  }
  // Nothing was set aside as damaged, so no reader ever met a half-written hive.
  EXPECT_TRUE(FilesStartingWith(fs::path(RegistryHiveFile(RegRoot::LocalMachine)).filename().string() + ".damaged-")
                  .empty());
  EXPECT_TRUE(RegistryWriteString(RegRoot::LocalMachine, kKey, L"after", L"1"));
  EXPECT_EQ(ReadString(RegRoot::LocalMachine, kKey, L"after"), L"1");
}

TEST_F(RegistryTest, LeftoverTemporaryFileIsIgnoredAndReplaced) {
  using namespace kv::platform;
  ASSERT_TRUE(RegistryWriteString(RegRoot::LocalMachine, kKey, L"a", L"1"));
  // The temporary file sits next to the hive with ".tmp" appended.
  const std::string tmp = RegistryHiveFile(RegRoot::LocalMachine) + ".tmp";
  { std::ofstream(tmp) << "{\"format\": \"kestravian-registry\", \"vers"; }  // a writer killed mid-write
  // The read uses the intact hive and ignores the truncated leftover.
  EXPECT_EQ(ReadString(RegRoot::LocalMachine, kKey, L"a"), L"1");
  ASSERT_TRUE(RegistryWriteString(RegRoot::LocalMachine, kKey, L"b", L"2"));
  EXPECT_EQ(ReadString(RegRoot::LocalMachine, kKey, L"a"), L"1");
  EXPECT_EQ(ReadString(RegRoot::LocalMachine, kKey, L"b"), L"2");
  // The next write has replaced the leftover, so the .tmp file is gone.
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(RegistryTest, DamagedHiveIsSetAsideLoggedAndReplacedByNewWrites) {
  using namespace kv::platform;
  // Sends log output to the console, where CaptureStdout can see the damage message.
  kv::util::ConfigureConsoleLogger();
  const std::string file = RegistryHiveFile(RegRoot::LocalMachine);
  const std::vector<std::string> damages = {
      "",                                              // empty
      "\x01\x02garbage\xff",                           // not JSON
      "{\"format\": \"kestravian-registry\", \"ver",   // truncated
      "{\"format\": \"other\", \"version\": 1, \"keys\": []}",
      "{\"format\": [1], \"version\": 1, \"keys\": []}",
      std::string(5000, '[') + std::string(5000, ']'),  // deeper than the JSON reader allows
      "{\"format\": \"kestravian-registry\", \"version\": 1, \"keys\": [{\"path\": \"A\", \"values\": "
      "[{\"name\": \"x\", \"type\": \"REG_DWORD\", \"data\": -1}]}]}",
  };
  // Each round writes "old" so a hive exists, then overwrites the file with damaged bytes. The
  // read must then fail and log "is damaged", and exactly one ".damaged-" file must hold those
  // bytes unchanged. The last row is well-formed JSON that is still refused, because its DWORD
  // holds -1.
  for (std::size_t i = 0; i < damages.size(); ++i) {
    ASSERT_TRUE(RegistryWriteString(RegRoot::LocalMachine, kKey, L"old", L"1"));
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << damages[i]; }

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ReadString(RegRoot::LocalMachine, kKey, L"old"), L"<missing>") << i;
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("is damaged"), std::string::npos) << i << ": " << log;

    const auto aside = FilesStartingWith(fs::path(file).filename().string() + ".damaged-");
    ASSERT_EQ(aside.size(), 1u) << i;
    std::ifstream in(aside[0], std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), damages[i]) << i;
    // Removing the set-aside file lets the next round expect exactly one again.
    fs::remove(aside[0]);

    ASSERT_TRUE(RegistryWriteString(RegRoot::LocalMachine, kKey, L"new", L"2")) << i;
    EXPECT_EQ(ReadString(RegRoot::LocalMachine, kKey, L"new"), L"2") << i;
    // The hive is removed so the next round's first write starts a new one.
    fs::remove(file);
  }
}

TEST_F(RegistryTest, DamagedHiveIsAlsoSetAsideByAWriter) {
  using namespace kv::platform;
  const std::string file = RegistryHiveFile(RegRoot::CurrentUser);
  // The folder may not exist before the first registry call, so it is made here to plant the bad
  // file.
  fs::create_directories(fs::path(file).parent_path());
  { std::ofstream(file) << "not a hive"; }
  // A write detects the damage too: it sets the file aside and starts a new hive holding only the
  // new value.
  ASSERT_TRUE(RegistryWriteString(RegRoot::CurrentUser, kKey, L"v", L"1"));
  EXPECT_EQ(FilesStartingWith(fs::path(file).filename().string() + ".damaged-").size(), 1u);
  EXPECT_EQ(ReadString(RegRoot::CurrentUser, kKey, L"v"), L"1");
}

TEST_F(RegistryTest, UnwritableFolderFailsCleanly) {
  using namespace kv::platform;
  // The root lies beneath a regular file, so the folder can never be created; the order of these
  // two lines does not matter, since nothing reads the variable before the write.
  setenv("KV_REGISTRY_ROOT", (m_dir.path() + "/a-file/sub").c_str(), 1);
  { std::ofstream(m_dir.path() + "/a-file") << "x"; }
  EXPECT_FALSE(RegistryWriteString(RegRoot::LocalMachine, kKey, L"v", L"1"));
  std::wstring out = L"kept";
  // A failing read leaves out unchanged.
  EXPECT_FALSE(RegistryReadString(RegRoot::LocalMachine, kKey, L"v", out));
  EXPECT_EQ(out, L"kept");
}

}  // namespace
