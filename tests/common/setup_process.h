// A copy of kv-setup run as its own process in a folder of its own, the way the X tests and the
// benchmark start it: exe/ (the copy and its settings), tmp/, reg/, programs/ and run/ (0700).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kv::test {

// Makes the folder's sub-folders (emptying the folder first).
void MakeSetupFolders(const std::filesystem::path& dir);

// Starts `exe` with this process's environment, in which TMPDIR, KV_REGISTRY_ROOT,
// XDG_RUNTIME_DIR and KV_PROGRAM_FILES point into `dir` and KV_SAMPLE_PRODUCT_FILE names the
// product file (the install checks refuse while a program of the product's name runs anywhere on
// the machine, so each test's product has a name of its own). Its pid, or -1.
pid_t SpawnSetup(const std::string& exe, const std::filesystem::path& dir, const std::string& productFile);

// The text of every installer log in the folder's download folder.
std::string SetupLogText(const std::filesystem::path& dir);

}  // namespace kv::test
