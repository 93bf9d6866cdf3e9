#include "install/locations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "util/text.h"

using namespace kv::install;

TEST(Locations, NamesFromTheNamingUrl) {
  struct Case {
    std::wstring url, base, stem, kind, withVersion;
  } cases[] = {
      {L"https://h/downloads/extra/vexel_editor.exe", L"vexel_editor", L"vexel_editor", L".exe",
       L"vexel_editor_1.0.0.0.exe"},
      {L"https://h/a.b.exe", L"a", L"a.b", L".exe", L"a.b_1.0.0.0.exe"},
      {L"https://h/app.apk", L"app", L"app", L".apk", L"app_1.0.0.0.apk"},
      {L"https://h/files/noext", L"Kestravian Vexel", L"noext", L".apk", L"noext_1.0.0.0.apk"},
      {L"setup.exe", L"Kestravian Vexel", L"setup", L".exe", L"setup_1.0.0.0.exe"},
      {L"https://h/setup.EXE", L"setup", L"setup", L".apk", L"setup_1.0.0.0.apk"},
      {L"", L"Kestravian Vexel", L"", L".apk", L"_1.0.0.0.apk"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(FuntionImpl::WideToUtf8(k.url));
    EXPECT_EQ(PackageBaseName(k.url, L"Kestravian Vexel"), k.base);
    EXPECT_EQ(PackageStem(k.url), k.stem);
    EXPECT_EQ(PackageKind(k.url), k.kind);
    EXPECT_EQ(PackageFileNameWithVersion(k.url, L"1.0.0.0"), k.withVersion);
  }
  // The version comes from the server: it cannot name another folder.
  EXPECT_EQ(PackageFileNameWithVersion(L"https://h/vexel_editor.exe", L"../../x"), L"vexel_editor_.._.._x.exe");
  EXPECT_EQ(PackageFileNameOfRun(L"https://h/x/vexel_editor.exe", L"20261214093010123"),
            L"vexel_editor_20261214093010123.exe");
}

TEST(Locations, RunTimestampHasSeventeenDigits) {
  EXPECT_EQ(FormatRunTimestamp({2026, 12, 14, 9, 30, 10, 123}), L"20261214093010123");
  EXPECT_EQ(FormatRunTimestamp({2026, 1, 2, 3, 4, 5, 6}), L"20260102030405006");
  EXPECT_EQ(RunTimestampNow().size(), 17u);
}

TEST(Locations, FoldersAndLogFile) {
  EXPECT_EQ(DownloadFolderPath(L"https://h/vexel_editor.exe", L"vexel_editor", L"/tmp/", L"/home/u/Desktop/"),
            L"/tmp/vexel_editor");
  EXPECT_EQ(DownloadFolderPath(L"https://h/app.apk", L"app", L"/tmp/", L"/home/u/Desktop/"), L"/home/u/Desktop/app");
  EXPECT_EQ(LogFilePath(L"/tmp/vexel_editor", L"https://h/vexel_editor.exe", L"20261214093010123"),
            L"/tmp/vexel_editor/vexel_editor_20261214093010123.log");
  EXPECT_EQ(LogFilePath(L"/d/app", L"https://h/app.apk", L"20261214093010123"), L"/d/app/app_20261214093010123.log");
}

TEST(Locations, FoldersAreCreatedWithTheirParents) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(::testing::TempDir()) / ("kv_loc_" + std::to_string(::getpid()));
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", (root / "deep" / "tmp").c_str(), 1);
  const std::wstring folder = MakeDownloadFolder(L"https://h/vexel_editor.exe", L"vexel_editor");
  EXPECT_EQ(folder, FuntionImpl::Utf8ToWide((root / "deep" / "tmp" / "vexel_editor").string()));
  EXPECT_TRUE(fs::is_directory(root / "deep" / "tmp" / "vexel_editor"));
  std::wstring temp;
  EXPECT_TRUE(MakeTempDownloadFolder(L"vexel_editor", temp));
  EXPECT_EQ(temp.back(), L'/');
  EXPECT_TRUE(MakeTempDownloadFolder(L"vexel_editor", temp));  // existing counts as created
  // A plain file where the folder should be: creation fails and says so.
  std::ofstream(root / "deep" / "tmp" / "blocked") << "x";
  EXPECT_FALSE(MakeTempDownloadFolder(L"blocked", temp));
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
  fs::remove_all(root);
}
