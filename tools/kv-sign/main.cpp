// kv-sign: signs files in the appended-signature layout and checks them the way the installer does.
//
//   kv-sign sign --cert CERT.pem --key KEY.pem [--chain CHAIN.pem] [--no-attrs] IN [OUT]
//   kv-sign verify [--anchor CAFILE] FILE
//
// "verify" exits 0 only when the installer's own check accepts the file; there is deliberately no
// option that relaxes it.
#include "platform/signature.h"
#include "signer.h"
#include "util/log.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kv-sign sign --cert CERT.pem --key KEY.pem [--chain CHAIN.pem] [--no-attrs] IN [OUT]\n"
               "       kv-sign verify [--anchor CAFILE] FILE\n");
  return 2;
}

int Sign(const std::vector<std::string>& args) {
  kv::sign::SignRequest req;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--cert" && hasValue) {
      req.certFile = args[++i];
    } else if (a == "--key" && hasValue) {
      req.keyFile = args[++i];
    } else if (a == "--chain" && hasValue) {
      req.chainFile = args[++i];
    } else if (a == "--no-attrs") {
      req.signedAttributes = false;
    } else if (a.rfind("--", 0) == 0) {
      return Usage();
    } else {
      files.push_back(a);
    }
  }
  if (req.certFile.empty() || req.keyFile.empty() || files.empty() || files.size() > 2) return Usage();
  req.input = files[0];
  req.output = files.size() == 2 ? files[1] : files[0];
  std::string error;
  if (!kv::sign::SignFile(req, error)) {
    std::fprintf(stderr, "kv-sign: %s\n", error.c_str());
    return 1;
  }
  std::printf("kv-sign: signed %s\n", req.output.c_str());
  return 0;
}

int Verify(const std::vector<std::string>& args) {
  std::vector<std::string> anchors;
  std::string file;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--anchor" && i + 1 < args.size()) {
      anchors.push_back(args[++i]);
    } else if (args[i].rfind("--", 0) == 0 || !file.empty()) {
      return Usage();
    } else {
      file = args[i];
    }
  }
  if (file.empty()) return Usage();
  kv::util::ConfigureConsoleLogger();
  return kv::platform::VerifyEmbeddedSignatureWithAnchors(file, anchors) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (std::strcmp(argv[1], "sign") == 0) return Sign(args);
  if (std::strcmp(argv[1], "verify") == 0) return Verify(args);
  return Usage();
}
