// kv-setup: the installer. Everything happens in RunInstaller (app/startup.h).
#include <cstdio>
#include <cstdlib>

#include "app/startup.h"

int main(int argc, char** argv) {
  const int code = kv::app::RunInstaller(argc, argv);
  // Detached workers (a download the user walked away from) may still run: the process ends here
  // without running static destructors under them. The task-info file on disk keeps the download
  // resumable.
  std::fflush(nullptr);
  std::_Exit(code);
}
