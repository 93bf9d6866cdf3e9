// libFuzzer target for the embedded-signature parser: any bytes, both layouts, no crash.
// Build: ninja -C build signature_fuzzer; run: build/bin/signature_fuzzer -dict=tests/signature/signature.dict
#include "platform/signature.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kv::platform::SignatureOptions options;
  options.useSystemStore = false;
  kv::platform::CheckEmbeddedSignatureInMemory(std::string_view(reinterpret_cast<const char*>(data), size), options);
  return 0;
}
