#pragma once
// Diagnostics of gift messages (a gifted subscription, a gift from the
// wallet) on their way from the realtime socket to the front end: one log
// line per distinct gift message of a direct-message frame. Only reads the
// frame, emits nothing and cannot fail; the line carries identifiers only,
// never message content.
#include <string>
#include <string_view>
#include <vector>

#include "app/direct_messages/envelope.h"
#include "internal/json/value.h"
#include "internal/text/text.h"

namespace tv::app {

// The stage the realtime routing reports just before it emits a
// direct-message object as "dm_chat_event".
inline constexpr std::string_view kGiftStageNativeBridgeReceived = "native_ws_bridge_received";

struct desktopGiftMessageDiagnostic {
  std::string Kind;  // "subscription_gift" or "wallet_gift"
  std::string GiftID;
  std::string MessageID;
  std::string ConversationID;
  std::string EventID;
  std::string EventType;
  std::string Status;
  std::string FromUserID;
  std::string ToUserID;
  std::string TargetUserID;

  bool operator==(const desktopGiftMessageDiagnostic&) const = default;
};

// Writes one "gift_message_client client=desktop stage=..." line for every
// distinct gift message found in `frame`; nothing for a frame without one.
void logDesktopGiftMessages(std::string_view stage, const json::Value& frame);

// logDesktopGiftMessages of a "dm_chat_event" payload. A laid-out one holds
// nothing but the event's own members, of which only the message is a place
// a gift message is looked for: when that message is plainly none, as most
// are (its builder tells: KeptChatMessageEvent::plainMessage), nothing is
// logged without walking the event.
void logChatMessageEventGifts(std::string_view stage, const KeptChatMessageEvent& event);

// Whether `s`, trimmed, starts with "{": the only texts read as a record.
// Mostly told by the first byte: "{" itself, or a printable ASCII byte that
// is no white space (as message text mostly starts).
inline bool giftTextOpensObject(std::string_view s) {
  if (!s.empty()) {
    const auto c = static_cast<unsigned char>(s.front());
    if (c == '{') return true;
    if (c > ' ' && c < 0x80) return false;
  }
  return text::trim_left(s).starts_with('{');
}

// True when a member of a candidate reads as an empty record without
// decoding anything: absent, null, or neither an object nor a text that may
// hold one.
inline bool giftEmptyRecord(const json::Value* v) {
  if (v == nullptr || v->is_null()) return true;
  if (v->is_object()) return false;
  auto s = v->as_string();
  return !s || !giftTextOpensObject(*s);
}

// The distinct gift messages of a frame, in the order found.
std::vector<desktopGiftMessageDiagnostic> desktopGiftMessageDiagnostics(const json::Value& frame);

// The record of one candidate object, and whether it is a gift message
// (when it is not, the record is empty).
struct GiftCandidateResult {
  desktopGiftMessageDiagnostic record;
  bool isGift = false;
};
GiftCandidateResult desktopGiftMessageDiagnosticFrom(const json::Value& candidate, const json::Value& frame,
                                                     const json::Value& data);

// An object of any value: an object is itself, a non-blank text holding a
// JSON object is decoded, anything else gives an empty object. `v` may be
// null (absent).
json::Value giftDiagnosticRecord(const json::Value* v);

// The first usable text among `values`: absent and null values are skipped;
// the others are taken in their text form, trimmed; the first that is
// neither empty nor "<nil>" wins. Empty when none does.
std::string giftDiagnosticString(std::initializer_list<const json::Value*> values);

}  // namespace tv::app
