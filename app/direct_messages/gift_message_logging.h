#pragma once
// Diagnostics of gift messages (a gifted subscription, a gift from the
// wallet) on their way from the realtime socket to the front end: one log
// line per distinct gift message of a direct-message frame. Only reads the
// frame, emits nothing and cannot fail; the line carries identifiers only,
// never message content.
#include <string>
#include <string_view>
#include <vector>

#include "internal/json/value.h"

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
