// The installer's skin on the headless back end with its own controls registered, and a window
// built from one layout of it: the set-up of the tests of the custom controls and the carousel.
#pragma once

#include <string>
#include <utility>

#include "app/custom_controls.h"
#include "platform/skin_resource.h"
#include "ui/ui.h"

namespace kv::test {

// Once per test suite, before any window is built.
inline void UseHeadlessSkinWithControls() {
  kv::ui::InitHeadless();
  kv::ui::CPaintManagerUI::SetResourceZip(kv::platform::SkinArchiveData(), kv::platform::SkinArchiveSize());
  kv::app::RegisterCustomControls();
}

// A window of class `windowClass` built from the skin's `layout`.
class SkinPage : public kv::ui::WindowImplBase {
 public:
  SkinPage(std::string windowClass, std::string layout)
      : m_windowClass(std::move(windowClass)), m_layout(std::move(layout)) {}
  std::string GetWindowClassName() const override { return m_windowClass; }
  std::string GetSkinFile() override { return m_layout; }

 private:
  std::string m_windowClass;
  std::string m_layout;
};

}  // namespace kv::test
