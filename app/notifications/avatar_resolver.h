#pragma once
// The sender avatars of native notifications, as local image files: the
// avatar URL is fetched once over the guarded avatar client (public
// addresses only), checked and normalised to PNG, and kept in a per-user
// cache folder without expiry. A URL whose fetch failed is not fetched again
// for a minute: its notifications meanwhile go without it at once, rather
// than each waiting on a host that does not answer.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/clock.h"
#include "internal/core/context.h"
#include "internal/net/http.h"
#include "internal/notifications/records.h"
#include "internal/outbound/guarded_clients.h"

namespace tv::notifications {

// The largest avatar download, in bytes.
inline constexpr std::size_t kMaxAvatarBytes = 5 * 1024 * 1024;

struct AvatarResolverOptions {
  // Blank: the user's cache folder (Tromvale/notifications/avatars in it),
  // else the system's temporary folder.
  std::string cacheFolder{};
  // Development only: plain-http URLs of a loopback host, and loopback
  // addresses, are accepted.
  bool allowLoopbackHTTPDev = false;
  // The program's context; a fetch ends with it. Background when unset.
  std::function<Context()> context{};
  // What a caller may add to the resolver's own client: trusted
  // certificates and a shorter connect limit (tests).
  outbound::GuardedClientSettings client{};
  // Measures how long a failed URL is remembered; the process's real clock
  // when null.
  Clock* clock = nullptr;
};

class FileAvatarResolver final : public AvatarResolver {
 public:
  explicit FileAvatarResolver(AvatarResolverOptions options);
  // The cached or freshly downloaded image for `url`, or why there is none.
  // Safe to call from several threads at once.
  ResolvedAvatar Resolve(std::string_view url) override;

  const std::filesystem::path& cacheFolder() const { return cacheDir_; }
  bool allowsLoopbackHTTPDev() const { return allowLoopbackHTTPDev_; }
  // The cache entry of `key` (any ending), if one stands.
  std::optional<std::filesystem::path> cachedAvatarPath(std::string_view key) const;

 private:
  Error prepareCacheFolder() const;
  // The failure of a fetch of `url` less than a minute ago, if any.
  std::optional<Error> recentFailure(const std::string& url);
  void rememberFailure(const std::string& url, const Error& err);
  // Downloads, checks and caches the image of a URL that is not cached.
  ResolvedAvatar fetchIntoCache(const std::string& url, const std::string& key);

  std::filesystem::path cacheDir_;
  // For a cache under the shared temporary folder: our own folder there,
  // checked to be ours before anything is written below it.
  std::filesystem::path sharedRoot_;
  bool allowLoopbackHTTPDev_ = false;
  std::function<Context()> context_;
  std::shared_ptr<net::Client> client_;
  Clock& clock_;

  struct Failure {
    Error err;
    Duration at;  // monotonic
  };
  std::mutex failedMu_;
  std::map<std::string, Failure, std::less<>> failed_;  // failedMu_: by URL
};

// The key of a cache entry: the SHA-256 of the URL's text, lower-case hex.
std::string avatarCacheKey(std::string_view normalizedURL);

// <user cache folder>/notifications/avatars, or the same below the system's
// temporary folder when the user's cache folder is unknown.
std::filesystem::path defaultAvatarCacheDir();

std::shared_ptr<FileAvatarResolver> NewAvatarResolver(AvatarResolverOptions options = {});

}  // namespace tv::notifications
