// The installer's process entry: the early single-instance check by window class, the toolkit's
// start with the embedded skin, the firewall stand-in, the main window, the instance mutex, the
// country check, the message loop and the teardown. Every path ends with exit code 0.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "app/custom_controls.h"  // RegisterCustomControls, called by the entry
#include "app/run_context.h"
#include "platform/single_instance.h"

namespace kv::app {

struct StartupOptions {
  // The context handed to the window (empty members get the product's defaults).
  RunContext context;
  // How long teardown waits, in all, for a stopping install worker and for the event queue to
  // deliver what is queued. The process must end soon after its window closed, also while a
  // download runs.
  std::chrono::milliseconds exitQueueBound{1500};
  // The part of it given to a download that stops to save its progress (it stops within a few
  // tenths of a second; its task-info file on disk stays consistent even when it is cut short).
  std::chrono::milliseconds exitWorkerBound{1000};
};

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

// Runs the installer with the process's command line; returns the exit code (always 0).
int RunInstaller(int argc, char** argv, StartupOptions options = {});

// The window class of a product: "KV_UI_Frame_" + the early downloader id.
std::wstring WindowClassOf(const std::string& earlyId);

// True when the command line is exactly "debug" (nothing before or after it).
bool IsDebugCommandLine(int argc, char** argv);

}  // namespace kv::app
