/*
 * Reads notification texts and users out of decoded payload values. notificationText gives the
 * trimmed text of any value. Each builder takes the first usable of several fields and falls back
 * to fixed wording when those fields are empty.
 */
#include "app/notifications/notification_payloads.h"

#include "app/shared/app_identity.h"
#include "internal/json/parse.h"
#include "internal/json/value_text.h"
#include "internal/notifications/texts.h"
#include "internal/text/format.h"
#include "internal/text/text.h"

namespace tv::app {

std::string notificationText(const json::Value* v) {
  return std::string(text::trim(json::text_form(v, "", json::Nested::kGo)));
}

std::string buildNotificationBody(std::string_view contentType, std::string_view contentIn,
                                  std::int64_t attachmentCount, std::int64_t driveRefCount) {
  const std::string_view content = text::trim(contentIn);
  const std::string_view type = text::trim(contentType);
  // Meeting invitations are matched case-insensitively before content is checked. Content
  // {"title":"Standup"} gives "Meeting invite: Standup", and content that does not decode to an
  // object with a title is appended as it is.
  if (text::equal_fold(type, "meeting_invitation")) {
    if (content.empty()) return "Meeting invite";
    json::Value invite;
    if (!json::decode(content, invite) && invite.is_object()) {
      if (std::string title = notificationText(invite.get("title")); !title.empty()) return "Meeting invite: " + title;
    }
    return "Meeting invite: " + std::string(content);
  }
  if (!content.empty()) return notifications::cutBody(content);
  const std::string kind = text::to_lower(type);
  // Counts of 0 or below use the singular wording; 3 attachments give "Sent 3 file attachment(s)".
  if (kind == "file") {
    return attachmentCount <= 0 ? "Sent a file" : text::sprintf("Sent %d file attachment(s)", attachmentCount);
  }
  if (kind == "drive") {
    return driveRefCount <= 0 ? "Shared a Drive file" : text::sprintf("Shared %d Drive file(s)", driveRefCount);
  }
  return "New message";
}

notifications::User buildNotificationUserFromRaw(const json::Value* object) {
  notifications::User u;
  if (object == nullptr || !object->is_object()) return u;
  const json::Value& o = *object;
  u.ID = accountReference(o, {"id", "user_id"});
  // When "id" yields no positive ID, user_id alone is tried.
  if (u.ID < 1) u.ID = accountReference(o, {"user_id"});
  // Trimmed so that one missing part leaves no stray space and two missing parts leave "", which
  // the name lookup skips.
  const json::Value fullName(std::string(text::trim(firstNonEmptyString({o.get("first_name")}) + " " +
                                                    firstNonEmptyString({o.get("last_name")}))));
  u.Name = firstNonEmptyString(
      {o.get("display_name"), o.get("nickname"), o.get("name"), &fullName, o.get("verevir"), o.get("username")});
  u.AvatarURL = firstNonEmptyString({o.get("user_image"), o.get("avatar_url")});
  return u;
}

// Falls back to name, then username, then "User 12" for a positive user_id 12, then "Someone".
std::string buildContactRequestDisplayName(const json::Value& o) {
  std::string full(text::trim(notificationText(o.get("first_name")) + " " + notificationText(o.get("last_name"))));
  if (!full.empty()) return full;
  if (std::string name = notificationText(o.get("name")); !name.empty()) return name;
  if (std::string username = notificationText(o.get("username")); !username.empty()) return username;
  if (const std::int64_t id = accountReference(o, {"user_id"}); id > 0) return text::sprintf("User %d", id);
  return "Someone";
}

ContactRequestMeta buildContactRequestMeta(const json::Value& o) {
  return {buildContactRequestDisplayName(o), notificationText(o.get("verevir"))};
}

}  // namespace tv::app
