// The update feed for the end-to-end update test: a private nginx with a
// certificate for the program's compiled-in update host, serving a beta
// manifest signed with the test key and the package it names (the file
// given, served under the name the release would have). It writes
// "port=<n>", "ca=<file>" and "keys=<trusted key setting>" to its standard
// output, then serves until SIGTERM.
//
// Usage: update_feed_fixture <update host> <version> <package file>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <iostream>
#include <string>

#include "configs/device_platform.h"
#include "internal/encoding/crypto.h"
#include "internal/updater/test_signer.h"
#include "tests/support/nginx_server.h"
#include "tests/support/test_pki.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <update host> <version> <package file>\n", argv[0]);
    return 2;
  }
  const std::string host = argv[1];
  const std::string version = argv[2];
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);

  tv::testing::PkiOptions names;
  names.dns_names = {host};
  const tv::testing::TestPki pki = tv::testing::make_pki(names);
  tv::testing::NginxOptions options;
  options.pki = &pki;
  tv::testing::NginxServer nginx(options);

  const std::string file = "tromvale_" + version.substr(1) + "_" + std::string(tv::configs::kDeviceArch) + ".deb";
  std::ifstream in(argv[3], std::ios::binary);
  const std::string package((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (package.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[3]);
    return 2;
  }
  nginx.put_file("/desktop/packages/" + file, package);
  const std::string manifest =
      R"({"version":")" + version + R"(","channel":"beta","key_id":"test","expires_at":"2100-01-01T00:00:00Z",)" +
      R"("platforms":{")" + std::string(tv::configs::kDeviceOS) + "-" + std::string(tv::configs::kDeviceArch) +
      R"(":{"url":"https://)" + host + "/desktop/packages/" + file + R"(","sha256":")" +
      tv::encoding::sha256_hex(package) + R"(","size":)" + std::to_string(package.size()) + "}}}";
  nginx.put_file("/desktop/beta/update.json", tv::updater::testing::signedBody(manifest));

  std::cout << "port=" << nginx.port() << "\nca=" << nginx.ca_file() << "\nkeys="
            << tv::updater::testing::kTestKeyID << "=" << tv::updater::testing::kTestPublicKey << std::endl;
  int sig = 0;
  sigwait(&stop, &sig);
  return 0;
}
