// The one shape of a channel message. The service sends the same message
// with its fields inside "data"."message", directly inside "data", or partly
// at the frame's top level under alternative names; the front end and the
// notifications read only the shape made here.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "app/channel_chat/channel_chat_payloads.h"
#include "app/shared/app_identity.h"
#include "internal/encoding/times.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {


// Copied as they are, present as null when the message lacks them.
constexpr std::array<std::string_view, 9> kCopiedKeys = {
    "edited_at", "deleted_at", "attachment_ids", "attachments", "drive_ref_ids",
    "drive_refs", "preview", "reactions", "poll"};

// Copied only when the message holds them (each beside its "_str" twin).
constexpr std::array<std::string_view, 12> kMentionKeys = {
    "mentions",         "mention_user_ids",    "mention_users",   "user_mentions",
    "role_mentions",    "mention_role_ids",    "mention_roles",   "channel_mentions",
    "mention_channel_ids", "mention_channels", "mention_everyone", "mention_here"};

constexpr std::string_view kTwinSuffix = "_str";
static_assert(std::ranges::all_of(kMentionKeys,
                                  [](std::string_view k) { return k.size() + kTwinSuffix.size() <= 32; }));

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

  std::string senderName =
      firstNonEmptyString({M.get("sender_name"), M.get("display_name"), M.get("author_name"), M.get("username"),
                           D.get("sender_name"), F.get("sender_name")});
  if (senderName.empty()) {
    std::string first = firstNonEmptyString(
        {M.get("first_name"), M.get("author_first_name"), D.get("first_name"), F.get("first_name")});
    std::string last =
        firstNonEmptyString({M.get("last_name"), M.get("author_last_name"), D.get("last_name"), F.get("last_name")});
    senderName = std::string(text::trim(first + " " + last));
  }

  json::Value out = json::Value::object();
  out.reserve(10 + kCopiedKeys.size() + 2 * kMentionKeys.size());
  out.set("message_id",
          firstNonEmptyString({F.get("message_id"), M.get("message_id"), M.get("id"), M.get("uuid")}));
  out.set("author_id",
          firstNonEmptyString({F.get("actor_id"), M.get("author_id"), M.get("actor_id"), M.get("user_id")}));
  out.set("sender_name", senderName);
  out.set("user_image", firstNonEmptyString({M.get("user_image"), M.get("avatar_url"), M.get("sender_image"),
                                             D.get("user_image"), F.get("user_image")}));
  out.set("content", firstNonEmptyString({M.get("content")}));
  std::string contentType = firstNonEmptyString({M.get("content_type")});
  out.set("content_type", contentType.empty() ? std::string("text") : contentType);
  out.set("reply_to_id", firstNonEmptyString({M.get("reply_to_id")}));
  out.set("client_msg_id", firstNonEmptyString({M.get("client_msg_id")}));
  std::string createdAt = firstNonEmptyString({M.get("created_at"), F.get("ts")});
  out.set("created_at", createdAt.empty() ? utcSeconds(now) : createdAt);
  for (std::string_view key : kCopiedKeys) {
    const json::Value* v = M.get(key);
    out.set(key, v != nullptr ? *v : json::Value());
  }
  for (std::string_view key : kMentionKeys) {
    if (const json::Value* v = M.get(key)) out.set(key, *v);
    std::array<char, 32> twin{};
    std::copy(key.begin(), key.end(), twin.begin());
    std::copy(kTwinSuffix.begin(), kTwinSuffix.end(), twin.begin() + static_cast<std::ptrdiff_t>(key.size()));
    const std::string_view twinKey(twin.data(), key.size() + kTwinSuffix.size());
    if (const json::Value* v = M.get(twinKey)) out.set(twinKey, *v);
  }
  return out;
}

}  // namespace tv::app
