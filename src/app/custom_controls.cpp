/*
 * Each of the three installer control classes is registered under its class name with a factory
 * lambda that builds a new instance on every call.
 */
#include "app/custom_controls.h"

#include "app/control_ex.h"
#include "app/option_ex.h"
#include "app/progress_ex.h"
#include "ui/builder.h"

namespace kv::app {

void RegisterCustomControls() {
  kv::ui::RegisterControlClass("CProgressExUI", [] { return new CProgressExUI; });
  kv::ui::RegisterControlClass("COptionExUI", [] { return new COptionExUI; });
  kv::ui::RegisterControlClass("CControlExUI", [] { return new CControlExUI; });
}

}  // namespace kv::app
