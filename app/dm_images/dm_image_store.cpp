/*
 * Implements the image store: the lock guard, the entry helpers that run under that lock, refresh
 * timers, and the bound and invalidation operations. StoreLock locks mu_ and counts the hold per
 * thread. Its destructor unlocks and then flushes the outbox, so publishing happens outside the
 * lock. Helpers named ...Locked assume the lock is already held. Timer callbacks carry weak
 * pointers and a serial number, so a firing for a disposed entry, a dropped store or a re-armed
 * timer does nothing.
 */
#include "app/dm_images/dm_image_store.h"

#include <cassert>
#include <utility>

#include "app/dm_images/store_lock.h"
#include "internal/encoding/uuid.h"

namespace tv::app {
namespace {

// A count rather than a flag, so a thread holding two stores' locks still reads true until it has
// released both.
thread_local int tlStoreLocksHeld = 0;

}  // namespace

bool holdingDMImageStoreLock() { return tlStoreLocksHeld > 0; }

StoreLock::StoreLock(NativeDMImages& store) : store_(store), lock_(store.mu_) { ++tlStoreLocksHeld; }

StoreLock::~StoreLock() {
  // The counter drops and the mutex is released before flush: flush locks mu_ itself, and the
  // publish it calls must not run under a store lock.
  --tlStoreLocksHeld;
  lock_.unlock();
  store_.flush();
}

NativeDMImages::NativeDMImages(const DMImageServices& services, std::uint64_t generation)
    : services_(services), generation_(generation) {}

NativeDMImages::~NativeDMImages() = default;

// --- with the store lock held ------------------------------------------------------

void NativeDMImages::publishLocked(NativeDMImageEntry& e) {
  // The version advances even when nothing is queued. A sequence of 0 becomes "1" on the first
  // publish, so a later retain always returns a newer version. The queued snapshot is a copy that
  // shares only the URL pointer.
  ++e.sequence;
  e.state.StateVersion = std::to_string(e.sequence);
  if (e.subscribers.empty()) return;
  outbox_.push_back({std::vector<std::string>(e.subscribers.begin(), e.subscribers.end()), e.state});
}

void NativeDMImages::cancelLocked(NativeDMImageEntry& e) {
  if (e.cancel) {
    // Raised first: a result of the cancelled load can never match again.
    ++e.job;
    // The member is cleared before the call, so a re-entered cancelLocked finds nothing to call.
    auto cancel = std::exchange(e.cancel, nullptr);
    cancel();
  }
  e.timer.reset();
  // Bumping the serial makes any timer callback already on its way fail the serial test in
  // onTimer.
  ++e.timerSerial;
  e.timerAt = WallTime{};
}

void NativeDMImages::dropDataLocked(NativeDMImageEntry& e) {
  e.dataURL.reset();
  e.version.clear();
  e.state.URL.reset();
  e.validUntil = WallTime{};
}

void NativeDMImages::failLocked(NativeDMImageEntry& e) {
  cancelLocked(e);
  dropDataLocked(e);
  e.state.Status = "error";
  e.state.Error = std::string(kNativeDMImageUnavailable);
  publishLocked(e);
}

void NativeDMImages::disposeLocked(const EntryPtr& e) {
  cancelLocked(*e);
  dropDataLocked(*e);
  auto it = entries_.find(e->key);
  // The entry is erased only if the map still holds this exact entry; a newer entry under the same
  // key stays.
  if (it != entries_.end() && it->second == e) entries_.erase(it);
}

std::int64_t NativeDMImages::totalBytesLocked() const {
  std::int64_t sum = 0;
  // Recomputed on every call, by one pass over all entries.
  for (const auto& [key, e] : entries_) sum += static_cast<std::int64_t>(e->dataSize());
  return sum;
}

// Repeatedly disposes of the least recently retained unsubscribed entry until the bytes fit the
// budget and, when entryLimit is set, fewer than 200 entries remain. With entryLimit set and 200
// entries, one disposal leaves 199. Subscribed entries are skipped, so they alone can hold the
// store over budget.
void NativeDMImages::evictLocked(std::int64_t extraBytes, bool entryLimit) {
  for (;;) {
    const std::int64_t sum = extraBytes + totalBytesLocked();
    EntryPtr candidate;
    for (const auto& [key, e] : entries_) {
      if (!e->subscribers.empty()) continue;
      if (!candidate || e->order < candidate->order) candidate = e;
    }
    if (sum <= kNativeDMImageBudgetBytes && (!entryLimit || entries_.size() < kNativeDMImageEntryLimit)) return;
    if (!candidate) return;
    disposeLocked(candidate);
  }
}

bool NativeDMImages::currentLocked(const EntryPtr& e) const {
  auto it = entries_.find(e->key);
  return it != entries_.end() && it->second == e;
}

void NativeDMImages::pruneQuarantineLocked(WallTime now) {
  // Forgets released subscription IDs once 60 seconds have passed since their release.
  std::erase_if(cancelled_, [&](const auto& kv) { return now - kv.second >= kNativeDMImageQuarantine; });
}

void NativeDMImages::scheduleLocked(const EntryPtr& e) {
  e->timer.reset();
  ++e->timerSerial;
  e->timerAt = WallTime{};
  // An unsubscribed entry wakes at its authorisation end to be disposed; a subscribed one wakes at
  // validUntil to reload. A zero time means no timer.
  const WallTime at = e->subscribers.empty() ? e->expires : e->validUntil;
  if (at == WallTime{}) return;
  armLocked(e, at);
}

void NativeDMImages::armLocked(const EntryPtr& e, WallTime at) {
  e->timer.reset();
  const std::uint64_t serial = ++e->timerSerial;
  e->timerAt = at;
  Duration d = at - services_.clock->wall();
  // A time already past fires at once.
  if (d < Duration::zero()) d = Duration::zero();
  // Weak pointers keep the timer from holding the store or the entry alive.
  std::weak_ptr<NativeDMImages> self = weak_from_this();
  std::weak_ptr<NativeDMImageEntry> weak = e;
  e->timer = services_.clock->after(d, [self, weak, serial] {
    if (auto store = self.lock()) store->onTimer(weak, serial);
  });
}

// --- taking the store lock ---------------------------------------------------------

void NativeDMImages::onTimer(const std::weak_ptr<NativeDMImageEntry>& weak, std::uint64_t serial) {
  StoreLock lock(*this);
  EntryPtr e = weak.lock();
  // Identity, not the key: a newer entry under the same key is not ours.
  if (closed_ || !e || !currentLocked(e) || e->timerSerial != serial) return;
  if (services_.clock->wall() < e->timerAt) {
    // Early: the timer's clock stood still while the machine slept less
    // than the wall clock moved, or the other way round. Arm for the rest.
    armLocked(e, e->timerAt);
    return;
  }
  e->timer.reset();
  e->timerAt = WallTime{};
  // A subscribed entry reloads; an unsubscribed one is removed.
  if (!e->subscribers.empty()) {
    loadLocked(e);
  } else {
    disposeLocked(e);
  }
}

void NativeDMImages::rearmTimers() {
  StoreLock lock(*this);
  if (closed_) return;
  for (const auto& [key, e] : entries_) {
    // Only pending timers are re-armed; the serial bump in armLocked makes the old timer's firing
    // a no-op.
    if (e->timer && e->timerAt != WallTime{}) armLocked(e, e->timerAt);
  }
}

void NativeDMImages::flush() {
  // flushMu_ keeps concurrent flushes from interleaving, so publications leave in queue order; mu_
  // is held only for the swap.
  std::lock_guard order(flushMu_);
  std::vector<Publication> out;
  {
    std::lock_guard lock(mu_);
    out.swap(outbox_);
  }
  for (const Publication& p : out) services_.publish(nativeDMImageStateJSON(p.subscriptionIDs, p.image));
}

void NativeDMImages::close() {
  StoreLock lock(*this);
  closed_ = true;
  for (const auto& [key, e] : entries_) {
    cancelLocked(*e);
    dropDataLocked(*e);
  }
  entries_.clear();
  // cancelled_ is kept, so quarantined IDs stay refused after close.
  subscriptions_.clear();
}

std::size_t NativeDMImages::entryCount() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

std::int64_t NativeDMImages::cachedBytes() const {
  std::lock_guard lock(mu_);
  return totalBytesLocked();
}

bool NativeDMImages::hasEntry(const std::string& key) const {
  std::lock_guard lock(mu_);
  return entries_.contains(key);
}

// --- the bound operations ----------------------------------------------------------

NativeDMImageSnapshot NativeDMImages::retain(const NativeDMReference& reference, const std::string& subscriptionID) {
  StoreLock lock(*this);
  // The session lock is taken here for a moment at a time, inside ours.
  const std::uint64_t generation = services_.sessionGeneration();
  const std::int64_t userID = services_.signedInUserID();
  // The generation is read on both sides of the user ID. A session change between the two reads is
  // refused, as is a store from another generation, or an account_id other than the signed-in
  // user's decimal ID.
  if (closed_ || generation != generation_ || services_.sessionGeneration() != generation || userID <= 0 ||
      referenceMember(reference, "account_id") != std::to_string(userID)) {
    return nativeDMImageError();
  }
  const WallTime now = services_.clock->wall();
  pruneQuarantineLocked(now);
  auto bound = subscriptions_.find(subscriptionID);
  // While 1024 IDs sit in quarantine, every ID not yet bound is refused; a quarantined ID is
  // refused for its 60 seconds.
  if (bound == subscriptions_.end() && cancelled_.size() >= kNativeDMImageQuarantineLimit) return nativeDMImageError();
  if (cancelled_.contains(subscriptionID)) return nativeDMImageError();

  const std::string key = nativeDMImageKey(generation_, reference);
  // A subscription binds to one key: retaining the same image again passes, but retaining a
  // different image under it is refused.
  if (bound != subscriptions_.end() && bound->second != key) return nativeDMImageError();

  EntryPtr e;
  if (auto it = entries_.find(key); it != entries_.end()) {
    e = it->second;
  } else {
    evictLocked(0, true);
    // Eviction could not free a slot because all 200 entries are subscribed.
    if (entries_.size() >= kNativeDMImageEntryLimit) return nativeDMImageError();
    e = std::make_shared<NativeDMImageEntry>();
    e->key = key;
    // Only these members are stored; account_id, view_once and message_id stay out of the entry's
    // reference.
    for (std::string_view m : {"kind", "dm_id", "id", "scope", "revision", "expires_at"}) {
      e->reference[std::string(m)] = std::string(referenceMember(reference, m));
    }
    e->state.Key = key;
    entries_.emplace(key, e);
  }
  // A 65th new subscriber is refused; an ID already subscribed may retain again.
  if (e->subscribers.size() >= kNativeDMImageSubscriberLimit && !e->subscribers.contains(subscriptionID)) {
    return nativeDMImageError();
  }
  e->subscribers.insert(subscriptionID);
  subscriptions_[subscriptionID] = key;
  const std::string_view messageID = referenceMember(reference, "message_id");
  // Message IDs past 256 go unrecorded, and invalidation by those messages will not find this
  // entry.
  if (!messageID.empty() && e->messages.size() < kNativeDMImageMessageLimit) e->messages.emplace(messageID);
  // A fresh order number marks this entry as the newest for eviction.
  e->order = ++order_;

  const std::string_view revision = referenceMember(reference, "revision");
  // An empty revision leaves the stored one in place; a different non-empty one drops the cached
  // data.
  if (!revision.empty() && revision != e->reference["revision"]) {
    e->reference["revision"] = std::string(revision);
    cancelLocked(*e);
    dropDataLocked(*e);
  }
  const std::string_view expiresAt = referenceMember(reference, "expires_at");
  // Compared even when empty, so a change from "X" to "" also drops the data.
  if (expiresAt != e->reference["expires_at"]) {
    e->reference["expires_at"] = std::string(expiresAt);
    cancelLocked(*e);
    dropDataLocked(*e);
  }
  // A deleted entry answers its error state and never loads again.
  if (e->deleted) return e->state;
  if (e->state.Status == "ready" && e->dataURL && e->validUntil > now) {
    scheduleLocked(e);
  } else {
    loadLocked(e);
  }
  return e->state;
}

void NativeDMImages::release(const std::string& subscriptionID) {
  StoreLock lock(*this);
  const WallTime now = services_.clock->wall();
  if (auto bound = subscriptions_.find(subscriptionID); bound != subscriptions_.end()) {
    const std::string key = bound->second;
    subscriptions_.erase(bound);
    if (auto it = entries_.find(key); it != entries_.end()) {
      EntryPtr e = it->second;
      e->subscribers.erase(subscriptionID);
      if (e->subscribers.empty()) {
        cancelLocked(*e);
        // Cached data is kept only until its authorisation ends, when the timer disposes of the
        // entry.
        if (e->dataURL && e->expires > now) {
          scheduleLocked(e);  // kept until its authorisation ends
        } else {
          disposeLocked(e);
        }
      }
    }
  }
  pruneQuarantineLocked(now);
  // The released ID is quarantined even if it was never bound, unless 1024 IDs are already held.
  if (cancelled_.size() < kNativeDMImageQuarantineLimit) cancelled_[subscriptionID] = now;
}

NativeDMImageSnapshot NativeDMImages::retry(const std::string& subscriptionID, bool decodeFailure) {
  StoreLock lock(*this);
  auto bound = subscriptions_.find(subscriptionID);
  if (closed_ || bound == subscriptions_.end()) return nativeDMImageError();
  auto it = entries_.find(bound->second);
  if (it == entries_.end() || it->second->deleted) return nativeDMImageError();
  EntryPtr e = it->second;
  // Decode failures count only in the ready state. The first reloads; with the count at 1, a
  // second failure sets status to error without loading. A retry without decodeFailure resets the
  // count.
  if (decodeFailure) {
    if (e->state.Status != "ready") return e->state;
    if (++e->decodeFailures > 1) {
      failLocked(*e);
      return e->state;
    }
  } else {
    e->decodeFailures = 0;
  }
  cancelLocked(*e);
  dropDataLocked(*e);
  loadLocked(e);
  return e->state;
}

// --- invalidation ------------------------------------------------------------------

void NativeDMImages::invalidate(const std::string& messageID, const std::string& attachmentID, bool deleted) {
  if (messageID.empty() && attachmentID.empty()) return;
  StoreLock lock(*this);
  if (closed_) return;
  // Entries are collected first because disposeLocked erases from entries_, which would break a
  // loop still iterating over it.
  std::vector<EntryPtr> matching;
  for (const auto& [key, e] : entries_) {
    const bool byMessage = !messageID.empty() && e->messages.contains(messageID);
    const bool byAttachment =
        !attachmentID.empty() && e->reference["kind"] == "attachment" && e->reference["id"] == attachmentID;
    if (byMessage || byAttachment) matching.push_back(e);
  }
  for (const EntryPtr& e : matching) {
    cancelLocked(*e);
    dropDataLocked(*e);
    if (deleted) {
      // Set before failLocked so that retain and retry refuse the entry from now on.
      e->deleted = true;
      failLocked(*e);
    } else {
      loadLocked(e);
    }
    // The removed entry's state change is still published to the subscribers it had when it was
    // queued, which here are none.
    if (e->subscribers.empty()) disposeLocked(e);
  }
}

void NativeDMImages::invalidateDriveImages() {
  StoreLock lock(*this);
  if (closed_) return;
  // Collected first for the same reason as in invalidate: disposal erases from entries_.
  std::vector<EntryPtr> drive;
  for (const auto& [key, e] : entries_) {
    if (e->reference["kind"] == "drive-ref") drive.push_back(e);
  }
  for (const EntryPtr& e : drive) {
    cancelLocked(*e);
    dropDataLocked(*e);
    if (e->subscribers.empty()) {
      disposeLocked(e);
    } else {
      loadLocked(e);
    }
  }
}

}  // namespace tv::app
