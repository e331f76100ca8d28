#pragma once
// A throw-away certificate authority and server certificate, made when a test
// first asks for them and written to a private temporary folder. Clients under
// test trust the CA explicitly; nothing ever turns verification off.
#include <string>
#include <vector>

namespace tv::testing {

struct TestPki {
  std::string dir;              // folder holding the files below
  std::string ca_cert_path;     // PEM
  std::string ca_cert_pem;
  std::string server_cert_path; // PEM, signed by the CA
  std::string server_cert_pem;
  std::string server_key_path;  // PEM (PKCS#8)
  std::string server_key_pem;
};

struct PkiOptions {
  std::vector<std::string> dns_names = {"localhost"};
  std::vector<std::string> ip_addresses = {"127.0.0.1", "::1"};
};

// The process-wide default: SANs localhost, 127.0.0.1 and ::1.
const TestPki& default_pki();
// A fresh CA and server certificate with the given names.
TestPki make_pki(const PkiOptions& options);

}  // namespace tv::testing
