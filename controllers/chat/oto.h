#pragma once
// The direct-message and presence state of the signed-in user, and the
// dispatcher that applies each parsed realtime frame to it.
//
// The state: the one-to-one conversation open in the front end (the open
// peer, 0 for none), the set of contacts that are present, and each present
// contact's status (1 to 4; 0 means offline and is never stored). One
// reader-writer lock guards the presence; it is held only for the reads and
// updates themselves, never while an event is emitted or a line is logged.
// The open peer is one word that nothing reads together with the presence:
// it is atomic, read by every message without the lock.
//
// The dispatcher's events go straight to the framework's emitter, not through
// App::emitEvent: their account IDs stay JSON numbers and records are written
// by their own keys. An absent emitter (no framework yet) skips the events;
// the state is still updated.
//
// DMState is a plain object: the program's one lives in its direct-message
// area (app/direct_messages/), and tests make their own.
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "controllers/chat/identity.h"
#include "internal/core/context.h"
#include "internal/json/value.h"

namespace tv::chat {

// The framework's event emitter: an event name and its one payload value.
using EventEmitter = std::function<void(std::string_view name, const json::Value& payload)>;

class DMState {
 public:
  DMState() = default;
  DMState(const DMState&) = delete;
  DMState& operator=(const DMState&) = delete;

  // Forgets the open peer and all presence.
  void ResetSessionState();
  // The conversation now open in the front end (0 for none).
  void SetLiveOTO(std::int64_t peer);
  // The present contacts, ascending.
  std::vector<std::int64_t> OnlineContactIDs() const;
  // Applies one envelope (its Type compared exactly) and emits its events
  // through `emit`, in order. `ownID` is the signed-in user (0 when signed
  // out). Never fails; unknown types are ignored.
  void HandleOTOWsMsgs(const Context& ctx, std::int64_t ownID, const ReceivedWSMessage& msg,
                       const EventEmitter& emit);

  // The status stored for a contact, 0 when none (for tests and diagnostics).
  std::int64_t presenceStatus(std::int64_t user) const;

 private:
  std::int64_t openPeer() const;

  mutable std::shared_mutex mu_;
  std::atomic<std::int64_t> liveOTO_{0};
  std::set<std::int64_t> online_;                          // mu_
  std::unordered_map<std::int64_t, std::int64_t> status_;  // mu_
};

}  // namespace tv::chat
