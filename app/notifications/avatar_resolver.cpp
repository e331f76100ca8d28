// Avatar downloads into the notification cache. Nothing bears a cache name
// before the image has been checked and normalised: a refused or failed
// download leaves the cache as it was.
#include "app/notifications/avatar_resolver.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include "internal/encoding/crypto.h"
#include "internal/notifications/avatar_image.h"
#include "internal/outbound/avatar_client.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "platform/system/folders.h"

namespace tv::notifications {
namespace fs = std::filesystem;

namespace {

// How long a failed fetch keeps its URL from being fetched again, and how
// many such URLs are remembered at most (the oldest failure goes first).
constexpr Duration kFailureMemory = std::chrono::minutes(1);
// When the table is full and the URL is new, rememberFailure evicts the entry with the earliest
// time before inserting, so at most 1024 failures are held.
constexpr std::size_t kMaxRememberedFailures = 1024;

// The app's folder in the system temporary folder, with /tmp used when the system gives an error
// or an empty path. It serves both as the fallback cache location and as the shared ground the
// constructor tests for.
fs::path sharedTempRoot() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec || tmp.empty()) tmp = "/tmp";
  return tmp / platform::kFolderName;
}

}  // namespace

// The key comes from the URL text as validateAvatarURL writes it back, so URLs that normalise
// alike share one entry.
std::string avatarCacheKey(std::string_view normalizedURL) { return encoding::sha256_hex(normalizedURL); }

// The user's cache folder is used only when the lookup gives no error and a non-empty path.
fs::path defaultAvatarCacheDir() {
  platform::FoldersResult found = platform::user_folders(platform::FolderEnvironment::process());
  if (!found.error && !found.folders.cache.empty()) return found.folders.cache / "notifications" / "avatars";
  return sharedTempRoot() / "notifications" / "avatars";
}

FileAvatarResolver::FileAvatarResolver(AvatarResolverOptions o)
    : allowLoopbackHTTPDev_(o.allowLoopbackHTTPDev),
      context_(std::move(o.context)),
      // Always the resolver's own client: a caller's client would not carry
      // the address guard.
      client_(outbound::newAvatarHTTPClient(o.allowLoopbackHTTPDev, o.client)),
      clock_(o.clock != nullptr ? *o.clock : real_clock()) {
  // A blank or all-white-space option means the default folder.
  const std::string folder(text::trim(o.cacheFolder));
  cacheDir_ = folder.empty() ? defaultAvatarCacheDir() : fs::path(folder);
  const fs::path root = sharedTempRoot();
  // Compares path components: the match runs through all of root only when cacheDir_ is root
  // itself or lies below it. For example, /tmp/<app folder>/notifications/avatars sets
  // sharedRoot_, while a sibling such as /tmp/<app folder>x does not.
  auto [end, _] = std::mismatch(root.begin(), root.end(), cacheDir_.begin(), cacheDir_.end());
  if (end == root.end()) sharedRoot_ = root;
}

Error FileAvatarResolver::prepareCacheFolder() const {
  // Other users can plant folders in the shared temporary folder: ours
  // there must be a real folder of this user, closed to everyone else.
  if (!sharedRoot_.empty()) {
    // The shared folder is secured before the cache folder, so the cache is never made below a
    // folder another user could have planted.
    if (Error err = platform::ensure_private_dir(sharedRoot_)) return err;
  }
  return platform::ensure_private_dir(cacheDir_);
}

// Expired entries are removed on lookup. An entry exactly one minute old already counts as expired
// (>=), so the URL can be fetched again.
std::optional<Error> FileAvatarResolver::recentFailure(const std::string& url) {
  std::lock_guard lock(failedMu_);
  auto it = failed_.find(url);
  if (it == failed_.end()) return std::nullopt;
  if (clock_.monotonic() - it->second.at >= kFailureMemory) {
    failed_.erase(it);
    return std::nullopt;
  }
  return it->second.err;
}

void FileAvatarResolver::rememberFailure(const std::string& url, const Error& err) {
  const Duration now = clock_.monotonic();
  std::lock_guard lock(failedMu_);
  // Every expired entry is swept first, so the cap only ever evicts live failures.
  std::erase_if(failed_, [&](const auto& entry) { return now - entry.second.at >= kFailureMemory; });
  // A URL already present is overwritten below, so the map does not grow and nothing needs
  // evicting.
  if (failed_.size() >= kMaxRememberedFailures && !failed_.contains(url)) {
    auto oldest = std::min_element(failed_.begin(), failed_.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    failed_.erase(oldest);
  }
  // A repeated failure replaces the old entry and restarts its minute.
  failed_.insert_or_assign(url, Failure{err, now});
}

std::optional<fs::path> FileAvatarResolver::cachedAvatarPath(std::string_view key) const {
  // Entry names are the key, a dot and an ending. Only names that start with this prefix are
  // collected.
  const std::string prefix = std::string(key) + ".";
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(cacheDir_, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > prefix.size() - 1 && name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  // A listing error, such as a missing folder, is logged and treated as a miss; the caller then
  // fetches.
  if (ec) {
    text::log_printf("[chat-notify] avatar cache glob failed cache_key=%s err=%v", key, Error(ec.message()));
    return std::nullopt;
  }
  // Sorting makes the choice among several endings for one key the same on every call: the
  // alphabetically first entry wins.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const fs::path p = cacheDir_ / name;
    // Folders with a matching name are skipped, and so are names that vanished since the listing.
    // An error from either check makes it false.
    if (fs::exists(p, ec) && !fs::is_directory(p, ec)) return p;
  }
  return std::nullopt;
}

// Steps run in this order: validate the URL, prepare the folder, look for a cache hit, check the
// failure memory, then fetch. A cached image is returned even for a URL that failed recently; the
// failure memory only holds back network fetches.
ResolvedAvatar FileAvatarResolver::Resolve(std::string_view rawURL) {
  OrError<url::Url> checked = outbound::validateAvatarURL(rawURL, allowLoopbackHTTPDev_);
  if (!checked.ok()) {
    text::log_print("[chat-notify] avatar resolve skipped reason=empty_url");
    return {"", checked.err};
  }
  const std::string target = checked.value.string();
  // The folder is checked on every call before it is listed or written, so a folder removed or
  // replaced since the last call is handled again.
  if (Error err = prepareCacheFolder()) {
    text::log_printf("[chat-notify] avatar cache mkdir failed err=%v", err);
    return {"", err};
  }
  const std::string key = avatarCacheKey(target);
  if (std::optional<fs::path> hit = cachedAvatarPath(key)) {
    text::log_printf("[chat-notify] avatar cache hit cache_key=%s", key);
    return {hit->string(), Error()};
  }
  text::log_printf("[chat-notify] avatar cache miss cache_key=%s", key);
  if (std::optional<Error> failed = recentFailure(target)) {
    text::log_printf("[chat-notify] avatar fetch skipped cache_key=%s reason=recent_failure", key);
    return {"", *failed};
  }
  ResolvedAvatar got = fetchIntoCache(target, key);
  // Only fetch failures are remembered. Validation and folder errors return earlier and are
  // retried on the next call.
  if (got.err) rememberFailure(target, got.err);
  return got;
}

ResolvedAvatar FileAvatarResolver::fetchIntoCache(const std::string& target, const std::string& key) {
  net::Request req;
  req.url = target;
  // With no context function, the fetch runs with a default Context.
  net::HttpResult sent = client_->send(context_ ? context_() : Context(), std::move(req));
  if (sent.err) {
    text::log_printf("[chat-notify] avatar fetch failed cache_key=%s err=%v", key, sent.err);
    return {"", sent.err};
  }
  net::Response& resp = sent.response;
  if (!net::is_success(resp.status)) {
    text::log_printf("[chat-notify] avatar fetch rejected cache_key=%s status=%s", key, resp.status_line());
    return {"", Error("avatar fetch failed: " + resp.status_line())};
  }
  // A declared length above kMaxAvatarBytes (5 MiB) is refused before any byte is read. Without a
  // declared length, the bounded read below still applies.
  if (std::optional<std::uint64_t> length = resp.declared_length(); length && *length > kMaxAvatarBytes) {
    text::log_printf("[chat-notify] avatar fetch rejected cache_key=%s reason=content_length", key);
    return {"", Error("avatar response exceeds size limit")};
  }
  std::string body;
  bool tooLong = false;
  // Reads no more than kMaxAvatarBytes; tooLong reports a body that runs past the limit.
  if (Error err = resp.read_at_most(kMaxAvatarBytes, body, &tooLong)) {
    text::log_printf("[chat-notify] avatar read failed cache_key=%s err=%v", key, err);
    return {"", err};
  }
  if (body.empty()) {
    text::log_printf("[chat-notify] avatar read empty cache_key=%s", key);
    return {"", Error("avatar response was empty")};
  }
  if (tooLong) {
    text::log_printf("[chat-notify] avatar read rejected cache_key=%s reason=size", key);
    return {"", Error("avatar response exceeds size limit")};
  }
  // What is stored is the normalised PNG, never the downloaded bytes, so the entry ends in .png
  // whatever the Content-Type says.
  OrError<std::string> png = normalizeAvatarImage(body);
  if (!png.ok()) {
    text::log_printf("[chat-notify] avatar content rejected cache_key=%s err=%v", key, png.err);
    return {"", png.err};
  }
  text::log_printf("[chat-notify] avatar fetched cache_key=%s source_bytes=%d cached_bytes=%d content_type=%s "
                   "extension=.png",
                   key, body.size(), png.value.size(), text::trim(resp.headers.get("Content-Type")));
  resp.close();

  // A fresh private file beside the entry, renamed over it: a concurrent
  // download of the same URL replaces it whole, never in part.
  const fs::path entry = cacheDir_ / (key + ".png");
  // 0600 keeps the entry readable by this user only.
  if (Error err = platform::write_private_file(entry, png.value, 0600)) {
    // Only the last step names the entry itself: another download of the
    // same URL may have put its file there first.
    const bool moving = err.message().starts_with("replace ");
    if (moving) {
      if (std::optional<fs::path> other = cachedAvatarPath(key)) return {other->string(), Error()};
      text::log_printf("[chat-notify] avatar move failed cache_key=%s err=%v", key, err);
    } else {
      text::log_printf("[chat-notify] avatar temp write failed cache_key=%s err=%v", key, err);
    }
    return {"", err};
  }
  text::log_printf("[chat-notify] avatar cached cache_key=%s", key);
  return {entry.string(), Error()};
}

// The resolver is shared because Resolve may run on several threads at once against one failure
// table.
std::shared_ptr<FileAvatarResolver> NewAvatarResolver(AvatarResolverOptions options) {
  return std::make_shared<FileAvatarResolver>(std::move(options));
}

}  // namespace tv::notifications
