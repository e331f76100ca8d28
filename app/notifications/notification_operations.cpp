// The notification operations the front end calls, and the inline replies
// that the engine hands back from a notification.
#include <chrono>
#include <string>

#include "app/notifications/notifications.h"
#include "controllers/chat/online_ws_message.h"
#include "internal/encoding/uuid.h"
#include "internal/identity/account_ids.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "platform/desktop.h"

namespace tv::app {

json::Value Notifications::GetDMNotificationSnapshot() const { return dmNotificationSnapshotCopy(); }

// Only the lengths of the texts are logged. Without a service the call returns an error; otherwise
// the ID is "manual:" followed by the wall clock's nanoseconds since the epoch, so calls at
// different nanoseconds get different IDs.
Error Notifications::Notify(std::string_view title, std::string_view body, std::string_view note) {
  // The texts are message text: their lengths tell enough.
  text::log_printf("Notification title_bytes=%d body_bytes=%d note_bytes=%d", title.size(), body.size(), note.size());
  if (!notificationSvc_) return Error("notification service is not configured");
  const auto sinceEpoch = services().clock.wall().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
  return notificationSvc_->SendNativeNotification(text::sprintf("manual:%d", nanos), title, body, "",
                                                  json::Value::object({{"source", "manual"}}));
}

void Notifications::UpdateNotificationFocusState(bool focused) {
  if (notificationSvc_) notificationSvc_->UpdateFocusState(focused);
}

// An empty peer counts as 0, but a peer that does not parse as an integer returns before either
// the open conversation or the service is updated.
void Notifications::UpdateNotificationChatContext(std::string_view scope, std::string_view peer,
                                                  std::string_view guildID, std::string_view channelID) {
  std::int64_t peerID = 0;
  if (!peer.empty()) {
    identity::IntResult read = identity::Int(peer);
    if (read.err) return;
    peerID = read.value;
  }
  // The scope is trimmed and lower-cased here, so " DM " marks the peer's conversation open; any
  // other scope clears it with 0. The service gets the scope as given.
  links_.setOpenConversation(text::to_lower(text::trim(scope)) == "dm" ? peerID : 0);
  if (notificationSvc_) notificationSvc_->UpdateChatContext(scope, peerID, guildID, channelID);
}

void Notifications::CopyToClipboard(std::string text) {
  // Without a desktop the text is dropped silently.
  if (platform::Desktop* desktop = services().emitter.desktop(); desktop != nullptr) {
    desktop->clipboard().set_text(std::move(text));
  }
}

void Notifications::handleNotificationReply(const notifications::ReplyPayload& reply) {
  const auth::User user = links_.signedInUser();
  // ID 0 means no one is signed in, so the reply is logged by scope and dropped.
  if (user.ID == 0) {
    text::log_printf("[chat-notify] inline reply dropped: no authenticated user scope=%s", reply.Scope);
    return;
  }
  // The engine's scopes are lower case: the comparison is exact.
  if (reply.Scope == "dm") {
    sendDMReplyFromNotification(user, reply.PeerID, reply.Text);
  } else if (reply.Scope == "channel") {
    sendChannelReplyFromNotification(reply.GuildID, reply.ChannelID, reply.Text);
  } else {
    text::log_printf("[chat-notify] inline reply scope unsupported scope=%s", reply.Scope);
  }
}

// The reply goes out as a new message: it does not refer to the notified one.
void Notifications::sendDMReplyFromNotification(const auth::User& user, std::int64_t peerID, const std::string& text) {
  // A peer below 1 cannot be addressed, so the reply is logged and dropped.
  if (peerID < 1) {
    text::log_printf("[chat-notify] inline reply missing peer_id scope=%s", "dm");
    return;
  }
  chat::OnlineWsMessage msg;
  msg.Type = "chat_message";
  msg.TargetID = peerID;
  // The sender block is filled from the signed-in user's profile.
  msg.User.ID = static_cast<std::uint64_t>(user.ID);
  msg.User.VereVir = user.Verevir;
  msg.User.UserImage = user.UserImage;
  msg.User.FirstName = user.FirstName;
  msg.User.LastName = user.LastName;
  msg.Content = text;
  msg.ContentType = "text";
  // A fresh UUID for each reply ties the send line to its failure line in the log.
  msg.Uuid = encoding::new_uuid_v4();
  msg.UserId = static_cast<std::uint64_t>(user.ID);
  text::log_printf("[chat-notify] inline reply send dm peer_id=%d uuid=%s chars=%d", peerID, msg.Uuid, text.size());
  // A non-empty string is the failure; it is only logged, never retried.
  if (std::string err = links_.sendDirectMessage(msg); !err.empty()) {
    text::log_printf("[chat-notify] inline reply send dm failed peer_id=%d uuid=%s err=%s", peerID, msg.Uuid, err);
  }
}

void Notifications::sendChannelReplyFromNotification(std::string_view guildIn, std::string_view channelIn,
                                                     const std::string& text) {
  const std::string guildID(text::trim(guildIn));
  const std::string channelID(text::trim(channelIn));
  // The IDs are trimmed first, so whitespace-only IDs also end up here.
  if (guildID.empty() || channelID.empty()) {
    text::log_printf("[chat-notify] inline reply missing guild/channel guild_id=%q channel_id=%q", guildID, channelID);
    return;
  }
  // Each reply gets a fresh client_msg_id, which is logged with the send and with any failure.
  const std::string clientMsgID = encoding::new_uuid_v4();
  json::Value op = json::Value::object({
      {"type", "SEND_CHANNEL_MESSAGE"},
      {"v", 1},
      {"guild_id", guildID},
      {"channel_id_str", channelID},
      {"content_type", "text"},
      {"content", text},
      {"client_msg_id", clientMsgID},
      {"_debug_source", "notification_reply"},
  });
  text::log_printf("[chat-notify] inline reply send channel guild_id=%s channel_id_str=%s client_msg_id=%s chars=%d",
                   guildID, channelID, clientMsgID, text.size());
  // As with direct messages, a failure is logged and not retried.
  if (std::string err = links_.sendChannelOp(&op); !err.empty()) {
    text::log_printf(
        "[chat-notify] inline reply send channel failed guild_id=%s channel_id_str=%s client_msg_id=%s err=%s", guildID,
        channelID, clientMsgID, err);
  }
}

}  // namespace tv::app
