// The remote-content threads on the installer window's install interface.
//
// The window owns one InstallWindowRemote for its whole life (it also keeps the stored country
// code) and hands it to GetCbsPrivacy, GetCbsBanner, GetSubProgramInfoThreadFunc and IsNotSupport.
#pragma once

#include "install/install_window.h"
#include "remote/remote_window.h"

namespace kv::app {

class InstallWindowRemote : public kv::remote::IRemoteWindow {
 public:
  explicit InstallWindowRemote(kv::install::IInstallWindow& window) : m_window(window) {}
  ~InstallWindowRemote() override = default;

  void PostMessage(unsigned message, std::uintptr_t wParam) override;
  CConfigure& Configure() override;
  int AddUserLog(const std::string& category, const std::string& action, const std::string& label) override;
  EnumLanguage UiLanguage() const override;
  bool IsToolkit() const override;
  // The folder the install flow chose, or, before it has chosen, the same folder computed from the
  // configuration (the sub-program and privacy threads start before the install flow).
  std::wstring DownloadFolder() const override;
  std::string ExecutableFileName() const override;
  // Sub-program records keep what the install flow uses: id, downloaded flag, size, MD5 and the
  // launch name as the executable's file name.
  void AppendSubPrograms(const std::vector<kv::remote::SubProgramEntry>& entries) override;
  kv::remote::CountryCodeStore& CountryCode() override { return m_country; }

 private:
  kv::install::IInstallWindow& m_window;
  kv::remote::CountryCodeStore m_country;
};

}  // namespace kv::app
