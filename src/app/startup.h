// The installer's process entry: the display, the early single-instance check by window class, the
// toolkit's start with the embedded skin, the firewall stand-in, the main window, the instance
// mutex, the country check, the message loop and the teardown. Every path ends with exit code 0,
// except a start without a display.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/custom_controls.h"  // RegisterCustomControls, called by the entry
#include "app/run_context.h"
#include "app/window_port.h"
#include "platform/single_instance.h"

namespace kv::app {

struct StartupOptions {
  // The context handed to the window (empty members get the product's defaults).
  RunContext context;
  // How long teardown waits for a stopping install worker: a download the user left stops within
  // a few tenths of a second and saves its progress (its task-info file on disk stays consistent
  // even when it is cut short).
  std::chrono::milliseconds exitWorkerBound{1000};
  // How long teardown then waits for the event queue to deliver what is queued (the close event
  // among it). The two waits follow each other, so the process ends at most 2.5 s after its
  // window closed, also while a download runs.
  std::chrono::milliseconds exitQueueBound{1500};
};

// The exit status of a start without a display (the message is on standard error and in the log).
inline constexpr int kExitNoDisplay = 1;

// The process's instance mutex "DNW_Downloader_<id>". The entry takes it once the window exists;
// teardown gives it up, or earlier the install worker's unattended restart (from its own thread),
// so that the copy it starts can take it.
class InstanceMutex {
 public:
  // Creates the mutex with initial ownership. `alreadyExists`: another holder has it.
  void Take(int downloaderId, bool& alreadyExists);
  // Gives the mutex up and closes it; later calls do nothing. Any thread.
  void Release();
  // Fills `context.releaseInstanceMutex` (when empty) with Release of `mutex`.
  static void BindTo(RunContext& context, const std::shared_ptr<InstanceMutex>& mutex);

 private:
  std::mutex m_lock;
  std::unique_ptr<kv::platform::NamedMutex> m_mutex;
};

// Runs the installer with the process's command line; returns the exit code: kExitNoDisplay when no
// display could be opened (nothing was sent then), else 0 on every path.
int RunInstaller(int argc, char** argv, StartupOptions options = {});

// Teardown's two bounded waits, one after the other, each with its own bound: the install workers
// (exitWorkerBound), then `between` (the instance mutex goes there), then the event queue's sender
// (exitQueueBound).
void WaitForThreadsAtExit(WindowPort& port, CSingleUserLog& userLog, const StartupOptions& options,
                          const std::function<void()>& between);

// The window class of a product: "KV_UI_Frame_" + the early downloader id.
std::wstring WindowClassOf(const std::string& earlyId);

// True when the command line is exactly "debug" (nothing before or after it).
bool IsDebugCommandLine(int argc, char** argv);

}  // namespace kv::app
