// Appends an embedded signature to a file in the appended-signature layout that
// kv::platform::CheckEmbeddedSignature reads (content, DER CMS SignedData detached over the
// content, the 12-byte trailer, "~Module signature appended~\n").
#pragma once

#include <string>

namespace kv::sign {

struct SignRequest {
  std::string certFile;   // PEM: the signer's certificate
  std::string keyFile;    // PEM: its private key
  std::string chainFile;  // optional PEM: intermediates to carry in the signature
  bool signedAttributes = true;
  std::string input;
  std::string output;  // may equal input: the file is then replaced atomically
};

// Signs request.input into request.output (written to a temporary name, flushed to disk, renamed;
// the input's permission bits are kept). Refuses a file that already ends in a signature.
// On failure returns false and sets `error` to a one-line reason.
bool SignFile(const SignRequest& request, std::string& error);

}  // namespace kv::sign
