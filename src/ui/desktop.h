// Desktop services for the application: open a URL or show a file's folder with the desktop's
// handler, and the folder chooser. In the headless back end they are recorded, not launched.
#pragma once

#include <string>

namespace kv::ui {

class WindowImplBase;

bool OpenUrl(const std::string& url);
// Opens the folder that holds `path` (the file itself cannot be selected portably).
bool ShowInFolder(const std::string& path);
// The folder chooser owned by `owner` (may be null). True with `folder` set when one was chosen.
bool ChooseFolder(WindowImplBase* owner, const std::string& title, std::string& folder);

}  // namespace kv::ui
