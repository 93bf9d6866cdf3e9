/*
 * Runs kv-setup in isolation for a test. MakeSetupFolders creates a fresh folder tree, and it must
 * run before SpawnSetup. SpawnSetup starts the executable with environment variables pointing its
 * temp, registry, runtime and program folders into that tree. SetupLogText reads back the .log
 * files written under tmp/vexel_editor.
 */
#include "common/setup_process.h"

#include <spawn.h>

#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace kv::test {

void MakeSetupFolders(const fs::path& dir) {
  // Cleared first so files from an earlier run with the same folder cannot leak into this one.
  fs::remove_all(dir);
  for (const char* sub : {"exe", "reg", "tmp", "programs", "run"}) fs::create_directories(dir / sub);
  // Owner-only (0700), as expected of an XDG_RUNTIME_DIR.
  fs::permissions(dir / "run", fs::perms::owner_all);
}

pid_t SpawnSetup(const std::string& exe, const fs::path& dir, const std::string& productFile) {
  static const char* const kOurs[] = {"TMPDIR=", "KV_REGISTRY_ROOT=", "XDG_RUNTIME_DIR=", "KV_PROGRAM_FILES=",
                                      "KV_SAMPLE_PRODUCT_FILE="};
  std::vector<std::string> env;
  // Inherited entries for the five variables are dropped so each appears once, with the test's
  // value.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool ours = false;
    for (const char* name : kOurs) ours |= entry.rfind(name, 0) == 0;
    if (!ours) env.push_back(entry);
  }
  env.push_back("TMPDIR=" + (dir / "tmp").string());
  env.push_back("KV_REGISTRY_ROOT=" + (dir / "reg").string());
  env.push_back("XDG_RUNTIME_DIR=" + (dir / "run").string());
  env.push_back("KV_PROGRAM_FILES=" + (dir / "programs").string());
  env.push_back("KV_SAMPLE_PRODUCT_FILE=" + productFile);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string arg0 = exe;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = -1;
  // posix_spawn does no PATH lookup, so `exe` must be a path; failure gives -1.
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

std::string SetupLogText(const fs::path& dir) {
  std::string text;
  std::error_code ec;
  // The error_code makes a missing folder yield empty text; files are joined in directory order,
  // which is unspecified.
  for (const auto& e : fs::directory_iterator(dir / "tmp" / "vexel_editor", ec)) {
    if (e.path().extension() != ".log") continue;
    std::ifstream in(e.path());
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

}  // namespace kv::test
