#pragma once
// A private folder tree for the update shim's tests: a cache folder with the
// updates folder, a package of this user's in a version folder, an
// executable standing in for the desktop program, and an environment that
// points the shim at them; real Debian packages and manifests signed by the
// test key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "cmd/update-shim/captured_run.h"
#include "cmd/update-shim/root_step.h"
#include "cmd/update-shim/validate.h"
#include "configs/device_platform.h"
#include "internal/encoding/crypto.h"
#include "internal/updater/test_signer.h"

namespace tv::shim::testing {

namespace fs = std::filesystem;

class ShimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-shim-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    vars_["XDG_CACHE_HOME"] = (root_ / "cache").string();
    vars_["HOME"] = (root_ / "home").string();
    updates_ = root_ / "cache" / "Tromvale" / "updates";
    package_ = write(updates_ / "0.0.45" / "tromvale_0.0.45_amd64.deb", "package", 0644);
    app_ = write(root_ / "opt" / "tromvale", "#!/bin/sh\nexit 0\n", 0755);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path write(const fs::path& p, const std::string& content, mode_t mode) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << content;
    ::chmod(p.c_str(), mode);
    return p;
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // A real Debian package whose control file names `name`, `version` and
  // `arch`, built by dpkg-deb in the test's folder; `filler` bytes that do
  // not compress make it at least that large.
  std::string debPackage(const std::string& name, const std::string& version = "0.0.45",
                         const std::string& arch = std::string(configs::kDeviceArch), std::size_t filler = 0) {
    const std::string id = name + "_" + version + "_" + arch;
    const fs::path tree = root_ / ("deb-" + id);
    write(tree / "DEBIAN" / "control",
          "Package: " + name + "\nVersion: " + version + "\nArchitecture: " + arch +
              "\nMaintainer: Test <t@example.invalid>\nDescription: test package\n",
          0644);
    write(tree / "usr" / "share" / "doc" / name / "README", "test\n", 0644);
    if (filler > 0) {
      std::mt19937_64 random(filler);
      std::string bytes(filler, '\0');
      for (char& b : bytes) b = static_cast<char>(random());
      write(tree / "usr" / "share" / "doc" / name / "filler", bytes, 0644);
    }
    const fs::path out = root_ / (id + ".deb");
    CapturedRun r = runCaptured({"/usr/bin/dpkg-deb", "--root-owner-group", "--build", tree.string(), out.string()}, {});
    EXPECT_EQ(r.status, 0) << r.error.message() << r.errors;
    return slurp(out);
  }

  // A manifest of release `version` naming `package` for this platform,
  // signed by the test key unless `sign` is false.
  static std::string manifestFor(const std::string& package, const std::string& version = "v0.0.45",
                                 bool sign = true) {
    const std::string body = R"({"version":")" + version + R"(","channel":"beta","key_id":"test",)" +
                             R"("expires_at":"2100-01-01T00:00:00Z","platforms":{")" + platformKey() +
                             R"(":{"url":"https://updates.example/p.deb","sha256":")" +
                             encoding::sha256_hex(package) + R"(","size":)" + std::to_string(package.size()) + "}}}";
    return sign ? updater::testing::signedBody(body) : body;
  }
  static std::string platformKey() { return std::string(configs::kDeviceOS) + "-" + std::string(configs::kDeviceArch); }
  // What the program and its shim trust here: the test key.
  static UpdateTrust testTrust() {
    return {updater::testing::testKeys(), platformKey(), std::string(configs::kDeviceArch)};
  }

  platform::FolderEnvironment folders() const {
    platform::FolderEnvironment env;
    env.get = [vars = vars_](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    env.home_from_passwd = [] { return std::optional<std::string>(); };
    env.uid = ::geteuid();
    return env;
  }
  Identity identity() const { return {folders(), ::geteuid()}; }
  fs::path logFile() const { return root_ / "cache" / "Tromvale" / "update-shim.log"; }

  fs::path root_;
  fs::path updates_;
  fs::path package_;
  fs::path app_;
  std::map<std::string, std::string> vars_;
};

}  // namespace tv::shim::testing
