// The installer's own control classes, registered with the toolkit's control factory under their
// class names so that the layouts' tags ControlEx, OptionEx and ProgressEx build them.
#pragma once

namespace kv::app {

// Registers CControlExUI, COptionExUI and CProgressExUI. Process-wide; call before building a
// layout. Also used by the skin preview tool, so that it draws the pages as the installer does.
void RegisterCustomControls();

}  // namespace kv::app
