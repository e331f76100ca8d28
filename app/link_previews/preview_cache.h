#pragma once
// The process-wide cache of link previews: at most 64 previews, each kept
// 30 minutes from the moment it was stored. It is shared by every signed-in
// user and never cleared; failed previews are cached like good ones, so a
// broken link is not fetched again for every message that shows it.
#include <chrono>
#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "app/link_previews/url_preview.h"
#include "internal/core/clock.h"

namespace tv::app {

inline constexpr std::size_t kURLPreviewCacheSize = 64;
inline constexpr std::chrono::minutes kURLPreviewCacheLifetime{30};

class URLPreviewCache {
 public:
  explicit URLPreviewCache(Clock& clock) : clock_(clock) {}

  // A copy of the fresh preview stored under `key`.
  std::optional<URLPreview> lookup(const std::string& key) const;
  // Stores (or replaces) `preview` under `key`. When the cache is full,
  // expired entries go first, and only when none expired the one stored
  // earliest.
  void store(const std::string& key, URLPreview preview);
  std::size_t size() const;

 private:
  struct Entry {
    URLPreview preview;
    Duration expiresAt;
    Duration createdAt;
  };

  Clock& clock_;
  mutable std::shared_mutex mu_;  // guards entries_
  std::unordered_map<std::string, Entry> entries_;
};

// The program's one cache, made on first use.
URLPreviewCache& urlPreviewCache();

}  // namespace tv::app
