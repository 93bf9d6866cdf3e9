// kv-setup: the installer's process entry.
//
// Until the installer window exists this runs the non-visual part of the start: the early
// downloader id, the startup load of the product configuration, the run timestamp, the log file in
// the download folder and the first log lines; then a full load from the configuration file whose
// dump ends the log, and the process exits with 0.
#include <cstdio>
#include <string>

#include "config/configure.h"
#include "config/early_id.h"
#include "config/label_source.h"
#include "install/locations.h"
#include "platform/file_version.h"
#include "platform/paths.h"
#include "platform/process_info.h"
#include "platform/system_info.h"
#include "util/log.h"
#include "util/text.h"

namespace {

using FuntionImpl::Utf8ToWide;
using FuntionImpl::WideToUtf8;

std::wstring LabelText(const kv::config::ISettingsSource& labels, const char* name) {
  std::wstring text;
  labels.FindLabel(name, text);
  return text;
}

void LogStartupLines(const CConfigure& config) {
  LOG(INFO) << " Downloader version: " << FuntionImpl::GetFileVersion(Utf8ToWide(kv::platform::ExecutablePath()))
            << ", 64Bit: " << (FuntionImpl::IsWow64() ? "True" : "False")
            << ", proc_id=" << kv::platform::CurrentProcessId();
  int width = 0, height = 0;
  const double ratio = FuntionImpl::GetScreenInfo(width, height);
  LOG(INFO) << " Screen: " << width << "*" << height << ", " << std::to_string(ratio);
  LOG(INFO) << " Request For Product Config -- " << "[Downloader Id]: " << config.m_nDownloaderId
            << " [Site Id]: " << config.m_nSiteId << " [Language Id]: " << config.m_nLanguageId;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the exact command line "debug" shows the log on the terminal.
  const bool debugConsole = argc == 2 && std::string(argv[1]) == "debug";
  if (!debugConsole) kv::platform::DiscardStandardOutput();
  kv::util::ConfigureConsoleLogger();

  // The id that names this product's single-instance window class, read before anything else.
  const std::string earlyId = kv::config::ReadEarlyDownloaderId();
  const std::wstring windowClass = L"KV_UI_Frame_" + Utf8ToWide(earlyId);

  kv::config::XmlLabelSource labels;
  if (!kv::config::LoadEmbeddedLabels(labels)) {
    std::fprintf(stderr, "kv-setup: the embedded configuration file could not be read\n");
  }
  CConfigure config;
  config.LoadStartupSettings(labels);

  const std::wstring runTimestamp = kv::install::RunTimestampNow();
  const std::wstring namingUrl = LabelText(labels, "Extra_download_url");
  const std::wstring baseName = kv::install::PackageBaseName(namingUrl, LabelText(labels, "Software_name"));
  const std::wstring downloadFolder = kv::install::MakeDownloadFolder(config.m_strExtraDownloadUrl, baseName);
  const std::wstring logFile = kv::install::LogFilePath(downloadFolder, namingUrl, runTimestamp);
  kv::util::ConfigureDefaultLogger(WideToUtf8(logFile));

  LogStartupLines(config);
  config.LoadFromConfigureFile(labels);
  config.printContent();

  std::fprintf(stderr, "kv-setup: window class %s, log file %s\n", WideToUtf8(windowClass).c_str(),
               WideToUtf8(logFile).c_str());
  return 0;
}
