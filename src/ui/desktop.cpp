/*
 * Thin wrappers that turn empty input into false and hand the request to the current back end.
 * ShowInFolder first turns the file's parent directory into a file URI.
 */
#include "ui/desktop.h"

#include <glib.h>

#include "ui/backend.h"
#include "ui/window.h"

namespace kv::ui {

bool OpenUrl(const std::string& url) {
  if (url.empty()) return false;
  return CurrentBackend().OpenUri(url);
}

bool ShowInFolder(const std::string& path) {
  if (path.empty()) return false;
  gchar* dir = g_path_get_dirname(path.c_str());
  gchar* uri = g_filename_to_uri(dir, nullptr, nullptr);
  // False without calling the back end when glib cannot make a URI from the directory.
  const bool ok = uri != nullptr && CurrentBackend().OpenUri(uri);
  g_free(uri);
  g_free(dir);
  return ok;
}

bool ChooseFolder(WindowImplBase* owner, const std::string& title, std::string& folder) {
  return CurrentBackend().ChooseFolder(owner != nullptr ? owner->GetBackendWindow() : nullptr, title, folder);
}

}  // namespace kv::ui
