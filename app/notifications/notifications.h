#pragma once
// Notifications: the native notification engine's wiring, the notification
// cable's slot, the direct-message unread snapshot and the names the engine
// shows for guilds, channels and users. The realtime routing and the channel
// chat area call the entry points below; each raises at most one native
// notification and never changes what it is given.
//
// Locks, each taken alone, only while its own fields are touched, never
// across a network call, a socket write or wait, or an event emission:
//  - `mu`, the cable lock: the cable's cancel functions, its live
//    connection, the identifier it subscribed with and the newest session ID;
//  - `notificationWriteMu` serialises writes on the live cable; it is taken
//    on its own, never while `mu` is held;
//  - `dmNotificationMu` (reader-writer): the unread snapshot;
//  - `notificationMetaMu` (reader-writer): the names;
//  - `guildListingMu_`: which guild user lists are being asked for and when
//    each last came.
//
// In the session teardown the cable stops with the other transports
// (stopSession), the unread snapshot is emptied before the other areas are
// reset and the names after them: this area is the last of App's areas, so
// its resetSession runs after theirs.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "app/notifications/notification_cable.h"
#include "app/notifications/notification_engine.h"
#include "app/notifications/notification_queue.h"
#include "app/shared/area.h"
#include "controllers/Auth/user.h"
#include "internal/core/error.h"
#include "internal/json/value.h"

namespace tv::chat {
struct ReceivedWSMessage;
struct OnlineWsMessage;
}
namespace tv::net {
class WsConn;
}

namespace tv::app {

class Notifications final : public Area {
 public:
  struct Links {
    // The session's access token as stored, without a refresh or a wait
    // for the network (empty while signed out).
    std::function<std::string()> storedAccessToken;
    // Whether the user's do-not-disturb presence silences message
    // notifications now.
    std::function<bool()> suppressDNDMessages;
    // The chat notification sound (the built-in sounds area), played by the
    // engine's rate-limited player: starts the sound and returns at once,
    // failing only when the sound has no file.
    std::function<Error(std::string_view source)> playChatNotificationSound;
    // The signed-in user as the session holds it (ID 0 while signed out).
    std::function<auth::User()> signedInUser;
    // The realtime senders of an inline reply: "" on success, else the
    // failure's text.
    std::function<std::string(const chat::OnlineWsMessage& message)> sendDirectMessage;
    std::function<std::string(json::Value* op)> sendChannelOp;
    // The direct-message conversation the front end shows (0: none).
    std::function<void(std::int64_t peer)> setOpenConversation;
  };
  Notifications(const AreaServices& services, Links links, NotificationCableOptions cable = {});
  ~Notifications() override;
  std::string_view name() const override { return "notifications"; }
  // The notification operations (notification_operations.cpp) and the
  // cable's.
  void addOperations(platform::Bindings& bindings) override;
  // Empties the names and resets the engine's session.
  void resetSession() override;

  // --- the engine ------------------------------------------------------------
  // Set once at start-up, before the event loop runs: the engine gets the
  // rate-limited chat sound, the inline-reply handler and, when one is
  // attached already, the desktop. Native deliveries and replies then run on
  // the area's delivery tasks.
  void setService(std::shared_ptr<notifications::Service> svc);
  void initialize();

  // --- bound on the local lane (notification_operations.cpp) -----------------
  json::Value GetDMNotificationSnapshot() const;
  // One native notification by hand; "notification service is not
  // configured" without an engine, else the delivery's error. The texts are
  // message text: only their lengths are logged.
  Error Notify(std::string_view title, std::string_view body, std::string_view note);
  void UpdateNotificationFocusState(bool focused);
  // The chat the user has open: the live direct-message peer and the
  // engine's active chat. A peer text that is not an account ID (and not
  // empty) changes nothing at all.
  void UpdateNotificationChatContext(std::string_view scope, std::string_view peer, std::string_view guildID,
                                     std::string_view channelID);
  // Nothing before the desktop is attached.
  void CopyToClipboard(std::string text);

  // --- inline replies (notification_operations.cpp) --------------------------
  // The engine's reply handler: a direct or channel message on the realtime
  // socket as the signed-in user; a refusal or a failed send is only logged.
  void handleNotificationReply(const notifications::ReplyPayload& reply);
  // Ends the area's tasks: queued work is dropped, running work finished
  // (a name lookup ends with the program's context). Once, at shutdown.
  void shutdownTasks();

  // --- the cable (notification_cable.h) -----------------------------------------
  // The teardown's step: under the cable lock the two cancel functions are
  // taken out and the session ID emptied; after it both are called, then the
  // live connection is closed.
  void stopSession();
  // Takes the live connection and its identifier out of the slot and drops
  // the connection (no close frame), outside the lock: its reading task
  // then fails its read and ends.
  void closeNotificationConn();

  // Bound, each answering only through events ("new_notifications",
  // "ws_data"): the long-lived connection, the two mark commands (on the
  // live connection, else on a transient one) and the two queries of the
  // transaction channel, on the cable's lane.
  void ConnectToNotificationsWS();
  void MarkAllNotificationsAsRead();
  void MarkNotificationAsRead(std::string_view id);
  void GetCredentials();
  void GetSubscriptionStatus();
  // Bound on the local lane: they only log.
  void StartSubscription(int ignored);
  void EndSubscription();

  // --- the direct-message unread snapshot -----------------------------------
  void resetDMNotificationSnapshot();
  // The frame's members over the defaults; the frame is copied, never shared.
  void setDMNotificationSnapshot(const json::Value& frame);
  json::Value dmNotificationSnapshotCopy() const;

  // --- entry points of the realtime routing and the channel chat -------------
  // Each runs on the realtime reader and waits for no network or native
  // delivery: a channel message's names are looked up on a lookup task, and
  // native deliveries run on a delivery task, dropped when the session
  // changed meanwhile (notification_routing.cpp).
  void notifyContactRequestEvent(std::string_view frameType, const json::Value& frame);
  void notifyDMMessage(const chat::ReceivedWSMessage& msg);
  void notifyChannelMessage(std::string_view guildID, std::string_view channelID, const json::Value* actorID,
                            std::string_view messageID, const json::Value& message);
  void notifyGuildInviteReceived(std::string_view guildID, const json::Value& data, const json::Value& frame);

  // --- the cable's slot (filled by the cable's connections) ------------------
  std::mutex mu;  // the cable lock
  std::function<void()> cancelWS;              // mu: the transient connection's cancel function
  std::function<void()> notificationCancelWS;  // mu: the long-lived connection's cancel function
  std::shared_ptr<net::WsConn> notificationConn;  // mu: the live connection
  std::string notificationIdentifier;          // mu: what notificationConn subscribed with
  std::string notificationSessionID;           // mu: the newest long-lived attempt
  std::mutex notificationWriteMu;              // serialises writes on the live cable

  // --- the names the engine shows (notification_names.cpp) ----------------------
  // Keys and names trimmed; nothing empty (or a user ID below 1) is stored
  // or found. A guild's users are merged by ID.
  std::string getCachedNotificationGuildName(std::string_view guildID);
  void setCachedNotificationGuildName(std::string_view guildID, std::string_view name);
  std::string getCachedNotificationChannelName(std::string_view guildID, std::string_view channelID);
  void setCachedNotificationChannelName(std::string_view guildID, std::string_view channelID, std::string_view name);
  std::optional<notifications::User> getCachedNotificationGuildUser(std::string_view guildID, std::int64_t userID);
  void setCachedNotificationGuildUsers(std::string_view guildID, const std::map<std::int64_t, notifications::User>& users);
  // Through the chat service on a miss, under `ctx`; "" (nothing stored) on
  // a failure or when the session changed meanwhile.
  std::string resolveNotificationGuildName(const Context& ctx, std::string_view guildID);
  std::string resolveNotificationChannelName(const Context& ctx, std::string_view guildID, std::string_view channelID);
  // The actor with the payload's name and avatar, filled from the guild's
  // users (cached, else fetched) where either is missing. One request for a
  // guild's users is under way at a time: a message that comes meanwhile
  // waits for its answer. A list that came less than a minute ago answers
  // for everyone, also a sender it shows without an avatar or not at all.
  notifications::User resolveNotificationSender(const Context& ctx, std::string_view guildID, std::int64_t actor,
                                                std::string payloadName, std::string payloadAvatar);

  std::shared_mutex notificationMetaMu;
  std::map<std::string, std::string> notificationGuildNames;                          // notificationMetaMu
  std::map<std::string, std::map<std::string, std::string>> notificationChannelNames;  // notificationMetaMu
  std::map<std::string, std::map<std::int64_t, notifications::User>> notificationGuildUsers;  // notificationMetaMu

 private:
  struct CableTask;
  // The cable's table of bound operations (notification_cable_operations.cpp).
  void addCableOperations(platform::Bindings& bindings);
  // The cable's steps (notification_cable.cpp): the long-lived and the
  // transient connection, each registered on the calling thread and run in
  // a task of its own.
  void connectAndListenNotifications(std::uint64_t generation, std::string identifier, std::string data);
  void connectAndSend(std::uint64_t generation, std::string identifier, std::string data);
  // Dials, subscribes and reads until the connection ends.
  void listen(CableTask& task);
  void converse(CableTask& task, const std::shared_ptr<net::WsConn>& conn);
  // Publishes the connection while `sessionID` is still the newest attempt;
  // false when a newer attempt or the teardown came first.
  bool replaceNotificationConn(const std::shared_ptr<net::WsConn>& conn, const std::string& identifier,
                               const std::string& sessionID);
  // Clears the live connection when it is `conn` (or `conn` is null); a
  // newer connection is never cleared.
  void clearNotificationConn(const std::shared_ptr<net::WsConn>& conn);
  bool notificationReconnectEligible(const std::string& sessionID);
  void scheduleNotificationReconnect(const std::string& sessionID, const std::string& reason);
  // Writes one action on the live connection; true only when it was written.
  bool sendNotificationSocketCommand(const std::string& data);
  // The endpoint before its query parameters, and the dial options of one
  // connection.
  const std::string& cableBaseURL() const { return cableBaseURL_; }
  net::WsDialOptions cableDialOptions(const std::string& token) const;

  void sendDMReplyFromNotification(const auth::User& user, std::int64_t peerID, const std::string& text);
  void sendChannelReplyFromNotification(std::string_view guildID, std::string_view channelID, const std::string& text);

  // Starts a native delivery (or a reply) that is dropped when the session
  // changed before it runs.
  bool queueDelivery(std::function<void()> work);
  // The guild's user list for a sender's name and avatar: asked for unless
  // it is being asked for (then waited for) or came within the minute.
  void listGuildUsers(const Context& ctx, const std::string& guildID);
  void deliverChannelMessage(const Context& ctx, std::uint64_t generation, std::string guildID,
                             std::string channelID, std::string messageID, std::int64_t actor, std::string body,
                             std::string payloadName, std::string payloadAvatar);

  Links links_;
  std::string cableBaseURL_;
  net::WsDialOptions cableDial_;
  std::shared_ptr<notifications::Service> notificationSvc_;  // set once at start-up

  mutable std::shared_mutex dmNotificationMu;
  json::Value dmNotificationSnapshot;  // dmNotificationMu

  // The guild user lists of this session.
  struct GuildListing {
    bool asking = false;
    std::uint64_t answers = 0;           // requests answered, so a waiter sees its own come
    std::optional<Duration> listedAt;    // monotonic time of the last list that came
  };
  std::mutex guildListingMu_;
  std::condition_variable guildListingCv_;
  std::map<std::string, GuildListing> guildListings_;  // guildListingMu_

  // Last, so they end before anything their work reads: native deliveries
  // and replies on one, name lookups on the other, so a stalled chat
  // service holds up no notification. Each keeps a bounded backlog.
  NotificationQueue deliveries_{"delivery", 4, 128};
  NotificationQueue lookups_{"channel lookup", 4, 256};
};

}  // namespace tv::app
