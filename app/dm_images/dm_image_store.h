#pragma once
// The direct-message image store of one session generation: one entry per
// distinct image, one subscription per front-end element that shows it, the
// cached data URLs within a byte and entry budget, and the loads and refresh
// timers that keep them current. Every state change goes to exactly the
// subscribed elements as "native_dm_image_state".
//
// Locking: every field is guarded by the store lock. Events are collected
// under it and published after it is released, in the order they were made,
// so nothing that emits ever runs with a store lock held (the emitter's
// image hook takes store locks). The session lock may be taken briefly while
// the store lock is held, never the other way round.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/dm_images/dm_image_reference.h"
#include "app/dm_images/load_slots.h"
#include "internal/core/clock.h"
#include "internal/core/context.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::app {

inline constexpr std::int64_t kNativeDMImageBudgetBytes = 64LL * 1024 * 1024;
inline constexpr std::size_t kNativeDMImageEntryLimit = 200;
inline constexpr std::size_t kNativeDMImageSubscriberLimit = 64;
inline constexpr std::size_t kNativeDMImageMessageLimit = 256;
inline constexpr std::size_t kNativeDMImageQuarantineLimit = 1024;
inline constexpr std::chrono::seconds kNativeDMImageQuarantine{60};
inline constexpr std::chrono::seconds kNativeDMImageLoadLimit{15};

// What a store needs from the program. Every function is set and may be
// called with the store lock held (none of them takes a store lock).
struct DMImageServices {
  Clock* clock = nullptr;
  // Delivers one "native_dm_image_state" payload, as its JSON text, to the
  // front end; called without any store lock.
  std::function<void(std::string)> publish;
  std::function<std::uint64_t()> sessionGeneration;
  std::function<std::int64_t()> signedInUserID;
  std::function<std::string()> accessToken;
  std::function<Context()> context;
  std::function<bool(std::string, std::function<void(const Context&)>)> spawn;
  std::shared_ptr<net::Client> apiClient;
  std::string chatBaseURL;
  std::shared_ptr<net::Client> imageClient;
  ImageLoadSlots* slots = nullptr;
};

struct NativeDMImageEntry {
  std::string key;
  NativeDMReference reference;  // kind, dm_id, id, scope, revision, expires_at
  std::set<std::string> messages;
  std::set<std::string> subscribers;
  NativeDMImageSnapshot state;
  std::uint64_t sequence = 0;
  std::shared_ptr<const std::string> dataURL;  // null when none
  std::string version;
  WallTime validUntil{};
  WallTime expires{};
  std::uint64_t order = 0;
  std::uint64_t job = 0;
  CancelFunc cancel;
  std::unique_ptr<Timer> timer;
  std::uint64_t timerSerial = 0;
  WallTime timerAt{};
  int decodeFailures = 0;
  bool deleted = false;

  std::size_t dataSize() const { return dataURL ? dataURL->size() : 0; }
};

class NativeDMImages : public std::enable_shared_from_this<NativeDMImages> {
 public:
  NativeDMImages(const DMImageServices& services, std::uint64_t generation);
  ~NativeDMImages();
  NativeDMImages(const NativeDMImages&) = delete;
  NativeDMImages& operator=(const NativeDMImages&) = delete;

  std::uint64_t generation() const { return generation_; }

  // Disposes of every entry (loads cancelled, timers stopped, data dropped)
  // and refuses everything after. Sends no event.
  void close();

  // The bound operations (see dm_images_area.h for what they answer).
  NativeDMImageSnapshot retain(const NativeDMReference& reference, const std::string& subscriptionID);
  void release(const std::string& subscriptionID);
  NativeDMImageSnapshot retry(const std::string& subscriptionID, bool decodeFailure);

  // Invalidation: entries that recorded `messageID`, or attachment entries
  // whose id is `attachmentID`, drop their data and reload (or fail for good
  // when `deleted`); unsubscribed ones are removed.
  void invalidate(const std::string& messageID, const std::string& attachmentID, bool deleted);
  // Every drive-reference entry reloads (subscribed) or goes (unsubscribed).
  void invalidateDriveImages();

  // Re-arms every pending timer from the wall clock (after a suspend, whose
  // time the timers did not see).
  void rearmTimers();

  // For tests and benchmarks: entry count, the cached bytes, whether a
  // subscription is bound.
  std::size_t entryCount() const;
  std::int64_t cachedBytes() const;
  bool hasEntry(const std::string& key) const;

 private:
  friend class NativeDMImageLoad;
  friend class StoreLock;
  using EntryPtr = std::shared_ptr<NativeDMImageEntry>;

  // --- with the store lock held -------------------------------------------------
  void publishLocked(NativeDMImageEntry& e);
  void cancelLocked(NativeDMImageEntry& e);
  static void dropDataLocked(NativeDMImageEntry& e);
  void failLocked(NativeDMImageEntry& e);
  void disposeLocked(const EntryPtr& e);
  void evictLocked(std::int64_t extraBytes, bool entryLimit);
  void loadLocked(const EntryPtr& e);
  void scheduleLocked(const EntryPtr& e);
  void armLocked(const EntryPtr& e, WallTime at);
  void pruneQuarantineLocked(WallTime now);
  bool currentLocked(const EntryPtr& e) const;
  std::int64_t totalBytesLocked() const;

  // --- taking the store lock itself -------------------------------------------
  void complete(const EntryPtr& e, std::uint64_t job, std::shared_ptr<const std::string> dataURL,
                const std::string& version, WallTime expiry);
  void onTimer(const std::weak_ptr<NativeDMImageEntry>& weak, std::uint64_t serial);
  // Publishes the events collected under the lock, in their order.
  void flush();

  const DMImageServices services_;
  const std::uint64_t generation_;

  mutable std::mutex mu_;
  std::map<std::string, EntryPtr> entries_;
  std::map<std::string, std::string> subscriptions_;
  std::map<std::string, WallTime> cancelled_;
  std::uint64_t order_ = 0;
  WallTime notBefore_{};
  bool closed_ = false;
  struct Publication {
    std::vector<std::string> subscriptionIDs;
    NativeDMImageSnapshot image;
  };
  std::vector<Publication> outbox_;

  std::mutex flushMu_;
};

// True while this thread holds some image store's lock (debug checks).
bool holdingDMImageStoreLock();

}  // namespace tv::app
