/*
 * Previews are kept in a map by key, read under a shared lock and changed under an exclusive one,
 * and each entry holds its expiry and creation time from the clock's monotonic reading, which is
 * taken before the lock.
 */
#include "app/link_previews/preview_cache.h"

#include <mutex>

namespace tv::app {

std::optional<URLPreview> URLPreviewCache::lookup(const std::string& key) const {
  const Duration now = clock_.monotonic();
  std::shared_lock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end() || now >= it->second.expiresAt) return std::nullopt;
  return it->second.preview;
}

void URLPreviewCache::store(const std::string& key, URLPreview preview) {
  const Duration now = clock_.monotonic();
  std::unique_lock lock(mu_);
  if (entries_.size() >= kURLPreviewCacheSize) {
    auto oldest = entries_.end();
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.expiresAt <= now) {
        it = entries_.erase(it);
        continue;
      }
      if (oldest == entries_.end() || it->second.createdAt < oldest->second.createdAt) oldest = it;
      ++it;
    }
    // The earliest-created live entry goes only when the sweep freed no room: with 64 entries of
    // which 3 expired, the sweep leaves 61 and nothing else is dropped.
    if (entries_.size() >= kURLPreviewCacheSize && oldest != entries_.end()) entries_.erase(oldest);
  }
  entries_.insert_or_assign(key, Entry{std::move(preview), now + kURLPreviewCacheLifetime, now});
}

std::size_t URLPreviewCache::size() const {
  std::shared_lock lock(mu_);
  return entries_.size();
}

URLPreviewCache& urlPreviewCache() {
  static URLPreviewCache cache(real_clock());
  return cache;
}

}  // namespace tv::app
