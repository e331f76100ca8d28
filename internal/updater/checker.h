#pragma once
// An update check: the channel's manifest fetched from the update feed,
// verified, its package for the running platform chosen, and compared with
// the installed version.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/core/or_error.h"
#include "internal/encoding/times.h"
#include "internal/json/record.h"
#include "internal/net/http.h"
#include "internal/updater/manifest.h"
#include "internal/updater/trusted_keys.h"

namespace tv::updater {

// The limit on each whole manifest request of the checker's own client.
inline constexpr std::chrono::seconds kCheckRequestTimeout{20};

// What the build fixes for the updater, handed in by the program root: the
// feed a blank base URL stands for (the built-in feed), and the operating
// system and processor ("linux", "amd64") whose package is chosen and whose
// update shim is started.
struct UpdateBuild {
  std::string builtInFeedURL;
  std::string os;
  std::string arch;
};

// A newer release that a check found.
struct UpdateInfo {
  std::string CurrentVersion;  // the installed version as configured
  std::string Version;         // the candidate version
  std::string Channel;
  encoding::Time PubDate = encoding::kZeroTime;
  std::string Notes;
  std::string MinSupportedVersion;
  bool Force = false;
  bool Required = false;
  std::string RequiredReason;
  std::string PlatformKey;
  std::string URL;
  std::string SHA256;
  std::int64_t Size = 0;
  // Whether the manifest's signature was checked and held (an unsigned
  // manifest passes only where signatures are not required). Not sent to
  // the front end.
  bool SignatureVerified = false;
  // The verified manifest's bytes as the feed sent them, kept beside the
  // download for the update shim to check again; empty when unsigned. Not
  // sent to the front end.
  std::string SignedManifest;
};

struct CheckerOptions {
  TrustedKeys trustedManifestKeys;
  bool requireSignedManifest = false;
  // The wall clock when empty.
  std::function<encoding::Time()> now;
  LinuxPackageEnvironment linuxPackages;
};

class Checker {
 public:
  const std::string& baseURL() const { return baseURL_; }
  const std::string& platformKey() const { return platformKey_; }
  net::Client& client() const { return *client_; }
  const CheckerOptions& options() const { return options_; }

  // Nothing (and no error) when the installed version is current.
  OrError<std::optional<UpdateInfo>> CheckForUpdate(const Context& ctx, std::string_view currentVersion,
                                                    std::string_view channel) const;

 private:
  friend Error NewChecker(const UpdateBuild&, std::string_view, std::shared_ptr<net::Client>,
                          std::optional<CheckerOptions>, std::unique_ptr<Checker>*);
  Checker() = default;

  std::string baseURL_;
  std::string platformKey_;
  std::shared_ptr<net::Client> client_;
  CheckerOptions options_;
};

// A blank `baseURL`: the build's built-in feed. `client` none: a client of
// its own with kCheckRequestTimeout, following redirects. Without options: no
// keys, signatures not required, wall clock.
Error NewChecker(const UpdateBuild& build, std::string_view baseURL, std::shared_ptr<net::Client> client,
                 std::optional<CheckerOptions> options, std::unique_ptr<Checker>* out);

// A client of the update feed and its packages: `transport` (none: the
// platform's, proxy from the environment), redirects followed only while
// they stay on https (at most 10), `timeout` on each whole request.
std::shared_ptr<net::Client> newUpdateClient(std::chrono::milliseconds timeout,
                                             std::shared_ptr<net::Transport> transport = nullptr);

// "<base>/<channel>/update.json" with the base's trailing "/" dropped.
Error BuildManifestURL(std::string_view baseURL, std::string_view channel, std::string* out);
Error validateHTTPSURL(std::string_view raw);

}  // namespace tv::updater

template <>
struct tv::json::record_traits<tv::updater::UpdateInfo> {
  using R = tv::updater::UpdateInfo;
  static constexpr auto fields = std::tuple{
      field("current_version", &R::CurrentVersion),
      field("version", &R::Version),
      field("channel", &R::Channel),
      field<tv::updater::ManifestTimeCodec>("pub_date", &R::PubDate),
      field("notes", &R::Notes),
      field("min_supported_version", &R::MinSupportedVersion),
      field("force", &R::Force),
      field("required", &R::Required),
      field("required_reason", &R::RequiredReason, kOmitEmpty),
      field("platform_key", &R::PlatformKey),
      field("url", &R::URL),
      field("sha256", &R::SHA256),
      field("size", &R::Size),
  };
};
