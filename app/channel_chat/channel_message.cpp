// The one shape of a channel message. The service sends the same message
// with its fields inside "data"."message", directly inside "data", or partly
// at the frame's top level under alternative names; the front end and the
// notifications read only the shape made here.
#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/channel_chat/channel_chat_payloads.h"
#include "app/channel_chat/payload_shape.h"
#include "app/channel_chat/text_values.h"
#include "app/shared/app_identity.h"
#include "internal/encoding/times.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// Every member of the message the shape reads, by slot: the names and IDs,
// then the keys copied as they are, then the mention keys and their "_str"
// twins.
enum Slot : std::uint8_t {
  kSenderName,
  kDisplayName,
  kAuthorName,
  kUsername,
  kFirstName,
  kAuthorFirstName,
  kLastName,
  kAuthorLastName,
  kMessageID,
  kID,
  kUUID,
  kAuthorID,
  kActorID,
  kUserID,
  kUserImage,
  kAvatarURL,
  kSenderImage,
  kContent,
  kContentType,
  kReplyToID,
  kClientMsgID,
  kCreatedAt,
  kFirstCopied,
  kFirstMention = kFirstCopied + 9,
  kFirstTwin = kFirstMention + 12,
  kSlots = kFirstTwin + 12,
};

constexpr std::array<std::string_view, kSlots> kNames = {
    "sender_name", "display_name", "author_name", "username", "first_name", "author_first_name", "last_name",
    "author_last_name", "message_id", "id", "uuid", "author_id", "actor_id", "user_id", "user_image", "avatar_url",
    "sender_image", "content", "content_type", "reply_to_id", "client_msg_id", "created_at",
    // Copied as they are, present as null when the message lacks them.
    "edited_at", "deleted_at", "attachment_ids", "attachments", "drive_ref_ids", "drive_refs", "preview",
    "reactions", "poll",
    // Copied only when the message holds them (each beside its "_str" twin).
    "mentions", "mention_user_ids", "mention_users", "user_mentions", "role_mentions", "mention_role_ids",
    "mention_roles", "channel_mentions", "mention_channel_ids", "mention_channels", "mention_everyone",
    "mention_here",
    "mentions_str", "mention_user_ids_str", "mention_users_str", "user_mentions_str", "role_mentions_str",
    "mention_role_ids_str", "mention_roles_str", "channel_mentions_str", "mention_channel_ids_str",
    "mention_channels_str", "mention_everyone_str", "mention_here_str"};

constexpr bool twinsMatch() {
  for (std::size_t i = 0; i < 12; ++i) {
    const std::string_view key = kNames[kFirstMention + i];
    const std::string_view twin = kNames[kFirstTwin + i];
    if (twin.size() != key.size() + 4 || twin.substr(0, key.size()) != key || twin.substr(key.size()) != "_str") {
      return false;
    }
  }
  return true;
}
static_assert(twinsMatch());

// The slots in the byte order of their names: the order a decoded object
// keeps its members in.
constexpr std::array<std::uint8_t, kSlots> kByName = [] {
  std::array<std::uint8_t, kSlots> order{};
  for (std::size_t i = 0; i < kSlots; ++i) order[i] = static_cast<std::uint8_t>(i);
  std::sort(order.begin(), order.end(), [](std::uint8_t a, std::uint8_t b) { return kNames[a] < kNames[b]; });
  return order;
}();

using Found = std::array<const json::Value*, kSlots>;

// The message's members by slot (nullptr when absent). A decoded object
// keeps its members sorted by name, so one walk beside the sorted names
// finds them all; any other object is asked name by name.
void findMembers(const json::Value& message, Found& found) {
  found.fill(nullptr);
  if (!message.is_map()) {
    for (std::size_t i = 0; i < kSlots; ++i) found[i] = message.get(kNames[i]);
    return;
  }
  std::size_t next = 0;
  for (const json::Member& m : message.members()) {
    const std::string_view key = m.key();
    while (next < kSlots && kNames[kByName[next]] < key) ++next;
    if (next == kSlots) break;
    if (kNames[kByName[next]] == key) found[kByName[next]] = &m.value;
  }
}

bool isEmptyText(const json::Value& v) { return textOf(v).empty(); }

std::string utcSeconds(WallTime now) {
  auto secs = std::chrono::floor<std::chrono::seconds>(now);
  return encoding::format_rfc3339(encoding::from_wall(secs, 0)).value_or("");
}

}  // namespace

json::Value normalizeChannelMessagePayload(const json::Value& frame, WallTime now) {
  static const json::Value kEmpty = json::Value::object();
  const json::Value& F = frame.is_object() ? frame : kEmpty;
  const json::Value* data = F.get("data");
  const json::Value& D = (data != nullptr && data->is_object()) ? *data : kEmpty;
  const json::Value* inner = D.get("message");
  const json::Value& M = (inner != nullptr && inner->is_object() && !inner->empty()) ? *inner : D;
  Found m;
  findMembers(M, m);

  json::Value senderName = firstText({m[kSenderName], m[kDisplayName], m[kAuthorName], m[kUsername]});
  if (isEmptyText(senderName)) senderName = firstText({D.get("sender_name"), F.get("sender_name")});
  if (isEmptyText(senderName)) {
    std::string first =
        firstNonEmptyString({m[kFirstName], m[kAuthorFirstName], D.get("first_name"), F.get("first_name")});
    std::string last =
        firstNonEmptyString({m[kLastName], m[kAuthorLastName], D.get("last_name"), F.get("last_name")});
    senderName = json::Value(text::trim(first + " " + last));
  }

  // The keys every message has, laid out once; the copied ones come first,
  // in kNames' order.
  enum Out : std::size_t {
    kOutAuthorID = 9, kOutClientMsgID, kOutContent, kOutContentType, kOutCreatedAt, kOutMessageID, kOutReplyToID,
    kOutSenderName, kOutUserImage, kOutKeys
  };
  static const PayloadShape<kOutKeys> kShape({kNames[kFirstCopied], kNames[kFirstCopied + 1],
                                              kNames[kFirstCopied + 2], kNames[kFirstCopied + 3],
                                              kNames[kFirstCopied + 4], kNames[kFirstCopied + 5],
                                              kNames[kFirstCopied + 6], kNames[kFirstCopied + 7],
                                              kNames[kFirstCopied + 8], "author_id", "client_msg_id", "content",
                                              "content_type", "created_at", "message_id", "reply_to_id",
                                              "sender_name", "user_image"});
  json::Value out = kShape.make();
  for (std::size_t i = 0; i < 9; ++i) {
    if (const json::Value* v = m[kFirstCopied + i]) kShape.at(out, i) = *v;
  }
  kShape.at(out, kOutAuthorID) = firstText({F.get("actor_id"), m[kAuthorID], m[kActorID], m[kUserID]});
  kShape.at(out, kOutClientMsgID) = firstText({m[kClientMsgID]});
  kShape.at(out, kOutContent) = firstText({m[kContent]});
  json::Value contentType = firstText({m[kContentType]});
  kShape.at(out, kOutContentType) = isEmptyText(contentType) ? json::Value("text") : std::move(contentType);
  json::Value createdAt = firstText({m[kCreatedAt], F.get("ts")});
  kShape.at(out, kOutCreatedAt) = isEmptyText(createdAt) ? json::Value(utcSeconds(now)) : std::move(createdAt);
  kShape.at(out, kOutMessageID) = firstText({F.get("message_id"), m[kMessageID], m[kID], m[kUUID]});
  kShape.at(out, kOutReplyToID) = firstText({m[kReplyToID]});
  kShape.at(out, kOutSenderName) = std::move(senderName);
  json::Value image = firstText({m[kUserImage], m[kAvatarURL], m[kSenderImage]});
  if (isEmptyText(image)) image = firstText({D.get("user_image"), F.get("user_image")});
  kShape.at(out, kOutUserImage) = std::move(image);
  // The mention keys the message holds join the shape's keys.
  std::size_t mentions = 0;
  for (std::size_t i = 0; i < 24; ++i) mentions += m[kFirstMention + i] != nullptr ? 1 : 0;
  if (mentions > 0) out.reserve(kOutKeys + mentions);
  for (std::size_t i = 0; i < 24; ++i) {
    if (const json::Value* v = m[kFirstMention + i]) out.set(kNames[kFirstMention + i], *v);
  }
  return out;
}

}  // namespace tv::app
