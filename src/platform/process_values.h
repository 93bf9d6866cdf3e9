// Process-wide values set once at start and read anywhere: the main window's class name and the
// single-instance mutex. Plain stores and loads under a lock; safe from any thread.
#pragma once

#include "platform/single_instance.h"

#include <memory>
#include <string>

namespace FuntionImpl {

void SetMainWndClassName(const std::wstring& className);
std::wstring GetMainWndClassName();

// The instance mutex is shared: the entry releases it at teardown, and a worker that restarts the
// installer releases it earlier (Release() on the object, then SetInstanceMutex(nullptr)).
void SetInstanceMutex(std::shared_ptr<kv::platform::NamedMutex> mutex);
std::shared_ptr<kv::platform::NamedMutex> GetInstanceMutex();

}  // namespace FuntionImpl
