/*
 * Holds two process-wide values, a window class name and an instance mutex pointer, behind one
 * std::mutex that every getter and setter takes.
 */
#include "platform/process_values.h"

#include <mutex>

namespace FuntionImpl {
namespace {
std::mutex g_lock;
std::wstring g_mainWndClassName;
std::shared_ptr<kv::platform::NamedMutex> g_instanceMutex;
}  // namespace

void SetMainWndClassName(const std::wstring& className) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_mainWndClassName = className;
}

std::wstring GetMainWndClassName() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_mainWndClassName;
}

void SetInstanceMutex(std::shared_ptr<kv::platform::NamedMutex> mutex) {
  std::lock_guard<std::mutex> lock(g_lock);
  g_instanceMutex = std::move(mutex);
}

std::shared_ptr<kv::platform::NamedMutex> GetInstanceMutex() {
  std::lock_guard<std::mutex> lock(g_lock);
  // Returns a copy of the shared_ptr, so the caller keeps the object alive even if the stored
  // pointer is cleared afterwards.
  return g_instanceMutex;
}

}  // namespace FuntionImpl
