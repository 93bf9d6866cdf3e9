// The installer's process entry: the early single-instance check by window class, the toolkit's
// start with the embedded skin, the firewall stand-in, the main window, the instance mutex, the
// country check, the message loop and the teardown. Every path ends with exit code 0.
#pragma once

#include <chrono>
#include <string>

#include "app/run_context.h"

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

// Runs the installer with the process's command line; returns the exit code (always 0).
int RunInstaller(int argc, char** argv, StartupOptions options = {});

// The window class of a product: "KV_UI_Frame_" + the early downloader id.
std::wstring WindowClassOf(const std::string& earlyId);

// True when the command line is exactly "debug" (nothing before or after it).
bool IsDebugCommandLine(int argc, char** argv);

// Registers the skin's three custom control tags (CProgressExUI, COptionExUI, CControlExUI).
void RegisterCustomControls();

}  // namespace kv::app
