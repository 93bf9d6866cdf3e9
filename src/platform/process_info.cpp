/*
 * Wraps getpid and sends standard output to /dev/null.
 */
#include "platform/process_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace kv::platform {

int CurrentProcessId() { return static_cast<int>(getpid()); }

void DiscardStandardOutput() {
  // Flushes pending output first so it reaches the old destination.
  std::fflush(stdout);
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  dup2(fd, STDOUT_FILENO);
  close(fd);
}

}  // namespace kv::platform
