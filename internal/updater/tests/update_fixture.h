#pragma once
// What the update tests share: the build the services are made for, clients
// of a feed and its packages served with the test CA, manifests for that
// build's platform, and a cache folder of the test's own.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "internal/encoding/crypto.h"
#include "internal/net/http.h"
#include "internal/updater/updater_service.h"

namespace tv::updater::testing {

// The build a test's service is made for: its built-in feed (never
// served) and its platform.
inline UpdateBuild testBuild() { return {"https://updates.tromvale.example/desktop", "linux", "amd64"}; }

inline std::string thisPlatformKey() { return testBuild().os + "-" + testBuild().arch; }

inline net::TransportOptions trusting(const std::string& caFile) {
  net::TransportOptions t;
  t.extra_ca_file = caFile;
  t.proxy_from_environment = false;
  return t;
}

// A client of the update feed as the program makes it, trusting the test CA.
inline std::shared_ptr<net::Client> updateClient(const std::string& caFile) {
  return newUpdateClient(kCheckRequestTimeout, std::make_shared<net::CurlTransport>(trusting(caFile)));
}

struct ManifestSpec {
  std::string version = "v2.0.0";
  std::string channel = "beta";
  std::string platformKey = thisPlatformKey();
  std::string url;
  std::string sha256;
  std::int64_t size = 0;
  std::string extra;  // more members, each followed by ","
};

inline std::string manifestJSON(const ManifestSpec& s) {
  return R"({"version":")" + s.version + R"(","channel":")" + s.channel + R"(",)" + s.extra +
         R"("platforms":{")" + s.platformKey + R"(":{"url":")" + s.url + R"(","sha256":")" + s.sha256 +
         R"(","size":)" + std::to_string(s.size) + "}}}";
}

// A folder of the test's own, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string t = (std::filesystem::temp_directory_path() / "updater-XXXXXX").string();
    path_ = ::mkdtemp(t.data()) != nullptr ? t : std::string();
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  CacheFolderFunc cacheFolder() const {
    return [p = path_](std::string* out) {
      *out = p;
      return Error();
    };
  }

 private:
  std::string path_;
};

// Settings of a service over the feed at `base` (served with the test CA in
// `caFile`): its client, no Linux package tools (only the default packages
// are chosen), a cache folder.
inline UpdaterSettings feedSettings(const std::string& caFile, const std::string& base, const TempFolder& cache,
                                    Clock* clock) {
  UpdaterSettings s;
  s.build = testBuild();
  s.currentVersion = "v1.0.0";
  s.channel = "beta";
  s.baseURL = base;
  s.requireSigned = false;
  s.client = updateClient(caFile);
  s.clock = clock;
  s.cacheFolder = cache.cacheFolder();
  s.linuxPackages.osReleasePath = "/nonexistent/os-release";
  s.linuxPackages.searchPath = "";
  return s;
}

}  // namespace tv::updater::testing
