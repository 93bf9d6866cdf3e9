// A throw-away certificate authority and server certificate for the HTTPS side of vendor-sim.
#pragma once

#include <string>

namespace kv::vendorsim {

// Writes into `dir` (created beforehand): "ca.pem" (the CA certificate, the file clients trust),
// "server.pem" (the server certificate for localhost and 127.0.0.1, signed by the CA) and
// "server.key" (its private key, mode 0600). Files already present are reused. Keys are P-256,
// made fresh for every folder; nothing of this is ever committed. False with `error` set on failure.
bool EnsureTestTls(const std::string& dir, std::string& error);

}  // namespace kv::vendorsim
