#pragma once
// The envelope and the "dm_chat_event" payload of a direct-message frame,
// kept from one frame to the next: the envelope's texts and lists keep their
// room and the payload its laid-out keys, so a frame reads and builds into
// them instead of allocating its own.
#include <atomic>
#include <optional>

#include "app/direct_messages/envelope.h"
#include "controllers/chat/identity.h"
#include "internal/json/value.h"

namespace tv::app {

class KeptFrame {
 public:
  KeptFrame() = default;
  KeptFrame(const KeptFrame&) = delete;
  KeptFrame& operator=(const KeptFrame&) = delete;

  // One frame's use. The kept pair is lent to one frame at a time; a frame
  // routed while it is lent (on another thread) gets a pair of its own. What
  // the frame left is cleared when the use ends: nothing of a frame outlives
  // it but the room (the blocks of a message's ID texts among it, which the
  // next message's ID is written over).
  class Use {
   public:
    explicit Use(KeptFrame& kept) {
      if (!kept.lent_.exchange(true, std::memory_order_acquire)) {
        kept_ = &kept;
      } else {
        own_.emplace();
      }
    }
    ~Use() {
      if (kept_ == nullptr) return;
      clearParsed(kept_->parsed_);
      // Most frames (presence, for one) build no event: the kept one was
      // released when the last frame that built one ended.
      if (eventTaken_) releaseChatMessageEvent(kept_->event_);
      kept_->lent_.store(false, std::memory_order_release);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    // As made or cleared.
    ParsedWSMessage& parsed() { return kept_ != nullptr ? kept_->parsed_ : *own_; }
    // New, or released.
    KeptChatMessageEvent& event() {
      eventTaken_ = true;
      return kept_ != nullptr ? kept_->event_ : ownEvent_;
    }

   private:
    KeptFrame* kept_ = nullptr;
    bool eventTaken_ = false;
    std::optional<ParsedWSMessage> own_;
    KeptChatMessageEvent ownEvent_;
  };

 private:
  std::atomic<bool> lent_{false};
  ParsedWSMessage parsed_;
  KeptChatMessageEvent event_;
};

}  // namespace tv::app
