// Realtime events to notification requests: received direct messages, new
// channel messages, contact requests and guild invitations. Each entry point
// runs on the realtime reader under its frame lock, decides whether a
// notification is asked for at all, builds its texts and IDs and names the
// sender. It waits for no network and no native delivery: a channel
// message's names are looked up on a lookup task, and the engine hands every
// native delivery to a delivery task, so sign-out and the next frame never
// wait for an avatar fetch or a desktop call. Message contents are never
// logged.
#include "app/notifications/notification_payloads.h"
#include "app/notifications/notifications.h"
#include "app/shared/app_identity.h"
#include "controllers/Auth/contacts.h"
#include "controllers/chat/identity.h"
#include "internal/json/value_text.h"
#include "internal/notifications/texts.h"
#include "internal/text/format.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// Element count of a list value, as the signed count that buildNotificationBody takes.
std::int64_t listSize(const json::Value* v) { return static_cast<std::int64_t>(toAnySlice(v).size()); }

}  // namespace

// Checks run in this order: type, error, do-not-disturb, self, peer. Each skip logs its reason and
// none logs the content. The body and sender are built here and handed straight to the service.
void Notifications::notifyDMMessage(const chat::ReceivedWSMessage& msg) {
  if (text::to_lower(text::trim(msg.Type)) != "chat_message") {
    text::log_printf("[notify] dm skipped reason=type type=%q", msg.Type);
    return;
  }
  if (!text::trim(msg.Err).empty()) {
    text::log_printf("[notify] dm skipped reason=error err=%q", msg.Err);
    return;
  }
  const std::string messageID(text::trim(msg.Message.Uuid));
  // The DND hook may be unset, which means no suppression.
  if (links_.suppressDNDMessages && links_.suppressDNDMessages()) {
    text::log_printf("[notify] dm skipped reason=dnd message_id=%s", messageID);
    return;
  }
  const std::int64_t self = services().signedInUserID();
  // A non-positive sender cannot be the signed-in user, so the self check needs a positive From.
  if (msg.From > 0 && msg.From == self) {
    text::log_printf("[notify] dm skipped reason=self from=%d self_id=%d", msg.From, self);
    return;
  }
  // A message without a positive sender falls back to its target: From 0 and TargetId 42 give peer
  // 42.
  const std::int64_t peer = msg.From > 0 ? msg.From : msg.TargetId;
  if (peer < 1) {
    text::log_printf("[notify] dm skipped reason=peer-invalid from=%d target_id=%d", msg.From, msg.TargetId);
    return;
  }
  std::string body = buildNotificationBody(msg.Message.ContentType, msg.Message.Content,
                                           static_cast<std::int64_t>(msg.Message.AttachmentIDs.size()),
                                           static_cast<std::int64_t>(msg.Message.DriveRefIDs.size()));
  // The placeholder name keeps the peer's ID. A cached contact replaces it only with a non-empty
  // full name, while the contact's avatar is taken even if it is empty.
  notifications::User sender{peer, text::sprintf("New direct message (User #%d)", peer), ""};
  if (std::optional<auth::Contact> c = auth::FindCachedContact(peer)) {
    if (std::string name(text::trim(c->FirstName + " " + c->LastName)); !name.empty()) sender.Name = std::move(name);
    sender.AvatarURL = text::trim(c->UserImage);
  }
  text::log_printf("[notify] dm notify peer_id=%d message_id=%s from=%d target_id=%d content_type=%s", peer,
                   messageID, msg.From, msg.TargetId, msg.Message.ContentType);
  if (!notificationSvc_) return;
  notifications::ChatMessage m;
  m.Scope = "dm";
  // The peer's ID in decimal names the conversation.
  m.ChatID = std::to_string(peer);
  m.MessageID = messageID;
  m.SenderID = msg.From;
  m.PeerID = peer;
  m.Content = std::move(body);
  notificationSvc_->HandleIncomingMessage(m, sender);
}

// Runs on the reader. It filters the message and builds the texts, then queues the name lookups
// and delivery on lookups_, labelled with the message ID that a drop would log.
void Notifications::notifyChannelMessage(std::string_view guildID, std::string_view channelID,
                                         const json::Value* actorID, std::string_view messageID,
                                         const json::Value& message) {
  if (links_.suppressDNDMessages && links_.suppressDNDMessages()) {
    text::log_printf("[notify] channel skipped reason=dnd guild_id=%s channel_id_str=%s message_id=%s", guildID,
                     channelID, messageID);
    return;
  }
  // Taken with the frame, so the task can tell whether a sign-out happened before it ran.
  const std::uint64_t generation = services().sessionGeneration();
  const std::int64_t self = services().signedInUserID();
  text::log_printf("[notify] channel incoming guild_id=%s channel_id_str=%s message_id=%s actor_id_raw=%v self_id=%d",
                   guildID, channelID, messageID, json::go_text(actorID), self);
  // As for direct messages, the self check needs a positive actor.
  const std::int64_t actor = safeInteger(actorID);
  if (actor > 0 && actor == self) {
    text::log_printf(
        "[notify] channel skipped reason=self guild_id=%s channel_id_str=%s message_id=%s actor_id=%d self_id=%d",
        guildID, channelID, messageID, actor, self);
    return;
  }
  const std::string contentType = notificationText(message.get("content_type"));
  std::string body = buildNotificationBody(contentType, notificationText(message.get("content")),
                                           listSize(message.get("attachment_ids")), listSize(message.get("drive_ref_ids")));
  text::log_printf("[notify] channel notify guild_id=%s channel_id_str=%s message_id=%s actor_id=%d content_type=%s",
                   guildID, channelID, messageID, actor, contentType);
  // Without a service nothing is queued; the delivery task calls the service without checking it
  // again.
  if (!notificationSvc_) return;
  // The task takes the six sender texts it reads, not the payload.
  std::string name = firstNonEmptyString({message.get("sender_name"), message.get("display_name"),
                                          message.get("author_name")});
  std::string avatar = firstNonEmptyString({message.get("user_image"), message.get("avatar_url"),
                                            message.get("sender_image")});
  // Everything the task needs is captured by value or moved in, so the payload can go once this
  // returns. The context is fetched when the task runs.
  lookups_.submit(std::string(messageID), [this, generation, guild = std::string(guildID),
                                            channel = std::string(channelID), id = std::string(messageID), actor,
                                            body = std::move(body), name = std::move(name),
                                            avatar = std::move(avatar)]() mutable {
    deliverChannelMessage(services().context(), generation, std::move(guild), std::move(channel), std::move(id),
                          actor, std::move(body), std::move(name), std::move(avatar));
  });
}

// Runs on a lookup task. The session generation is checked before the sender lookup, after it and
// after the name lookups, so a task that outlives its session stops at the next check instead of
// delivering.
void Notifications::deliverChannelMessage(const Context& ctx, std::uint64_t generation, std::string guildID,
                                          std::string channelID, std::string messageID, std::int64_t actor,
                                          std::string body, std::string payloadName, std::string payloadAvatar) {
  auto moved = [&] { return services().sessionGeneration() != generation; };
  if (moved()) return;
  notifications::User sender =
      resolveNotificationSender(ctx, guildID, actor, std::move(payloadName), std::move(payloadAvatar));
  if (moved()) return;
  // The fallbacks are "User #7" for actor 7 and "New channel message" without a positive actor.
  if (sender.Name.empty()) sender.Name = actor > 0 ? text::sprintf("User #%d", actor) : "New channel message";
  // Each lookup gives "" when it fails; the subtitle below still has the IDs.
  std::string guildName = resolveNotificationGuildName(ctx, guildID);
  std::string channelName = resolveNotificationChannelName(ctx, guildID, channelID);
  if (moved()) return;
  notifications::ChatMessage m;
  m.Scope = "channel";
  m.ChatID = channelID;
  m.MessageID = std::move(messageID);
  m.SenderID = actor;
  // Built before the IDs and names are moved into the message; moving them first would hand it
  // moved-from strings.
  m.Subtitle = notifications::channelSubtitle(guildName, channelName, guildID, channelID);
  m.GuildID = std::move(guildID);
  m.GuildName = std::move(guildName);
  m.ChannelID = std::move(channelID);
  m.ChannelName = std::move(channelName);
  m.Content = std::move(body);
  notificationSvc_->HandleIncomingMessage(m, sender);
}

// Only CONTACT_REQUEST_RECEIVED and CONTACT_REQUEST_ACCEPTED are shown, matched after
// upper-casing. An acceptance whose silent flag reads "true" or "1" in any case is skipped. A
// missing or non-object data field reads as an empty object.
void Notifications::notifyContactRequestEvent(std::string_view frameType, const json::Value& frame) {
  const std::string type = text::to_upper(text::trim(frameType));
  const json::Value* dataField = frame.get("data");
  const json::Value data = dataField != nullptr && dataField->is_object() ? *dataField : json::Value::object();
  const bool received = type == "CONTACT_REQUEST_RECEIVED";
  if (type == "CONTACT_REQUEST_ACCEPTED") {
    const std::string silent = text::to_lower(notificationText(data.get("silent")));
    if (silent == "true" || silent == "1") return;
  } else if (!received) {
    return;
  }
  const json::Value* contactField = data.get("contact");
  const json::Value contact = contactField != nullptr && contactField->is_object() ? *contactField : json::Value::object();
  // A received request describes the requester in data itself; an acceptance describes the
  // accepting user in data.contact.
  const json::Value& source = received ? data : contact;
  ContactRequestMeta meta = buildContactRequestMeta(source);
  std::string content = received ? "Sent you a contact request" : "Accepted your contact request";
  // The tag is appended after a separator as "@tag".
  if (!meta.tag.empty()) content += " \xe2\x80\xa2 @" + meta.tag;
  // A received request is numbered by id and an acceptance by request_id: received request 12
  // gives "contact-request:received:12".
  const std::int64_t request = safeInteger(data.get(received ? "id" : "request_id"));
  const std::string messageID =
      text::sprintf(received ? "contact-request:received:%d" : "contact-request:accepted:%d", request);
  const std::int64_t userID = accountReference(source, {"user_id"});
  json::Value extras = json::Value::object({{"type", type},
                                            {"request_id", request},
                                            {"user_id", userID},
                                            {"target", received ? "contact-requests" : "chat"},
                                            {"notification_kind", "contact-request"},
                                            {"badge_label", received ? "Request" : "Accepted"}});
  // Only received requests point at the pending-received tab.
  if (received) extras.set("contact_requests_tab", "pending-received");
  if (!meta.tag.empty()) extras.set("detail", "@" + meta.tag);
  text::log_printf("[notify] contact request native type=%s id=%s", type, messageID);
  if (!notificationSvc_) {
    text::log_printf("[notify] contact request native skipped type=%s reason=service-nil", type);
    return;
  }
  // The sender comes from contact only for an acceptance that carries a contact object, and from
  // data otherwise. Its ID is then overwritten with the user_id read from the source, and an empty
  // name takes the display name.
  const bool fromContact = !received && contactField != nullptr && contactField->is_object();
  notifications::User sender = buildNotificationUserFromRaw(fromContact ? &contact : &data);
  sender.ID = userID;
  if (sender.Name.empty()) sender.Name = meta.displayName;
  notifications::ChatMessage m;
  // Shown as a direct-message notification, with the user's ID as its chat.
  m.Scope = "dm";
  m.ChatID = std::to_string(userID);
  m.MessageID = messageID;
  m.SenderID = userID;
  m.PeerID = userID;
  m.Content = std::move(content);
  // Checks, texts and the in-app event stay in frame order on the reader;
  // the native delivery and its outcome follow on a delivery task.
  notificationSvc_->QueueRichNotification(m, sender, std::move(extras), [type, messageID](const Error& err) {
    if (err) {
      text::log_printf("[notify] contact request dispatch failed type=%s id=%s err=%v", type, messageID, err);
    } else {
      text::log_printf("[notify] contact request dispatch ok type=%s id=%s", type, messageID);
    }
  });
}

// The inviter is used only when it is an object. The invite ID falls back to the frame's event_id,
// and the guild name falls back to the trimmed guild ID.
void Notifications::notifyGuildInviteReceived(std::string_view guildIDIn, const json::Value& data,
                                              const json::Value& frame) {
  const json::Value* inviter = data.get("inviter");
  if (inviter != nullptr && !inviter->is_object()) inviter = nullptr;
  const json::Value* guild = data.get("guild");
  std::string inviteID = notificationText(data.get("invite_id"));
  if (inviteID.empty()) inviteID = notificationText(frame.get("event_id"));
  const std::string guildID(guildIDIn);
  std::string guildName = guild != nullptr && guild->is_object() ? firstNonEmptyString({guild->get("name")}) : "";
  if (guildName.empty()) guildName = text::trim(guildID);
  notifications::User sender = buildNotificationUserFromRaw(inviter);
  // Without an inviter name, the text names no one.
  std::string content = sender.Name.empty() ? std::string("Invited you to join the guild")
                                            : text::sprintf("%s invited you to join the guild", sender.Name);
  const std::string messageID = "guild-invite:" + inviteID;
  text::log_printf("[notify] guild invite native id=%s guild_id=%s", messageID, guildID);
  if (!notificationSvc_) {
    text::log_printf("[notify] guild invite skipped reason=service-nil id=%s", messageID);
    return;
  }
  json::Value extras = json::Value::object({{"type", "GUILD_INVITE_RECEIVED"},
                                            {"target", "guild-invitations"},
                                            {"notification_kind", "guild-invite"},
                                            {"badge_label", "Invite"},
                                            {"guild_id", guildID},
                                            {"invite_id", inviteID},
                                            {"inviter_id", accountReference(data, {"inviter_id"})}});
  // Empty only when the guild ID was blank as well.
  if (!guildName.empty()) extras.set("guild_name", guildName);
  notifications::ChatMessage m;
  m.Scope = "dm";
  m.ChatID = "guild-invite-" + inviteID;
  m.MessageID = messageID;
  // Without an inviter object this is the zero user's ID.
  m.SenderID = sender.ID;
  m.PeerID = sender.ID;
  m.Content = std::move(content);
  notificationSvc_->QueueRichNotification(m, sender, std::move(extras), [messageID](const Error& err) {
    if (err) {
      text::log_printf("[notify] guild invite dispatch failed id=%s err=%v", messageID, err);
    } else {
      text::log_printf("[notify] guild invite dispatch ok id=%s", messageID);
    }
  });
}

}  // namespace tv::app
