#include "remote_test_support.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <fstream>

#include "platform/paths.h"
#include "util/log.h"

namespace kv::remote::testing {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_lines;
bool g_active = false;

class Dispatch : public el::LogDispatchCallback {
 protected:
  void handle(const el::LogDispatchData* data) override {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_active) g_lines.push_back(data->logMessage()->message());
  }
};

}  // namespace

LogCapture::LogCapture() {
  el::Helpers::installLogDispatchCallback<Dispatch>("KvRemoteTestCapture");
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
  g_active = true;
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_active = false;
  g_lines.clear();
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lines;
}

bool LogCapture::Contains(const std::string& line) const {
  for (const auto& l : Lines()) {
    if (l == line) return true;
  }
  return false;
}

std::vector<std::string> LogCapture::StartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (const auto& l : Lines()) {
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  }
  return out;
}

bool LogCapture::Mentions(const std::string& text) const {
  for (const auto& l : Lines()) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kv-remote-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  kv::platform::SetExecutableDirForTesting(m_path);
}

TempDir::~TempDir() {
  kv::platform::SetExecutableDirForTesting("");
  std::error_code ec;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

void TempDir::Write(const std::string& name, const std::string& text) const {
  std::ofstream(m_path + "/" + name, std::ios::binary | std::ios::trunc) << text;
}

std::string Md5Of(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string Base64Of(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string TinyPng() {
  // A 1x1 PNG (the same one the local server serves for /banners/*.png).
  static const std::string kBase64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";
  std::string out(kBase64.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(kBase64.data()), static_cast<int>(kBase64.size()));
  out.resize(static_cast<std::size_t>(n) - 2);  // two padding characters
  return out;
}

}  // namespace kv::remote::testing
