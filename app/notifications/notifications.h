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
//  - `notificationMetaMu` (reader-writer): the names.
//
// In the session teardown the cable stops with the other transports
// (stopSession), the unread snapshot is emptied before the other areas are
// reset and the names after them: this area is the last of App's areas, so
// its resetSession runs after theirs.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "app/shared/area.h"
#include "internal/json/value.h"
#include "internal/notifications/service.h"

namespace tv::chat {
struct ReceivedWSMessage;
}

namespace tv::app {

class Notifications final : public Area {
 public:
  explicit Notifications(const AreaServices& services);
  std::string_view name() const override { return "notifications"; }
  // UpdateNotificationChatContext.
  void addOperations(platform::Bindings& bindings) override;
  // Empties the names and resets the engine's session.
  void resetSession() override;

  // --- the engine ------------------------------------------------------------
  // Set once at start-up, before the event loop runs; the engine learns the
  // desktop when one is attached already.
  void setService(std::shared_ptr<notifications::Service> svc);
  void initialize();

  // --- the cable ---------------------------------------------------------------
  // The teardown's step: under the cable lock the two cancel functions are
  // taken out and the session ID emptied; after it both are called, then the
  // live connection is closed.
  void stopSession();
  // Forgets the live connection and its identifier; dropping the last
  // reference closes it, outside the lock.
  void closeNotificationConn();

  // --- the direct-message unread snapshot -----------------------------------
  void resetDMNotificationSnapshot();
  // The frame's members over the defaults; the frame is copied, never shared.
  void setDMNotificationSnapshot(const json::Value& frame);
  json::Value dmNotificationSnapshotCopy() const;

  // --- entry points of the realtime routing and the channel chat -------------
  void notifyContactRequestEvent(std::string_view frameType, const json::Value& frame);
  void notifyDMMessage(const chat::ReceivedWSMessage& msg);
  void notifyChannelMessage(std::string_view guildID, std::string_view channelID, const json::Value* actorID,
                            std::string_view messageID, const json::Value& message);
  void notifyGuildInviteReceived(std::string_view guildID, const json::Value& data, const json::Value& frame);
  // Bound: the chat the user has open.
  void UpdateNotificationChatContext(std::string_view kind, std::string_view peer, std::string_view a,
                                     std::string_view b);

  // --- the cable's slot (filled by the cable's connections) ------------------
  std::mutex mu;  // the cable lock
  std::function<void()> cancelWS;              // mu: the transient connection's cancel function
  std::function<void()> notificationCancelWS;  // mu: the long-lived connection's cancel function
  std::shared_ptr<websocket::WSConnection> notificationConn;  // mu: the live connection
  std::string notificationIdentifier;          // mu: what notificationConn subscribed with
  std::string notificationSessionID;           // mu: the newest long-lived attempt
  std::mutex notificationWriteMu;              // serialises writes on the live cable

  // --- the names the engine shows ---------------------------------------------
  std::shared_mutex notificationMetaMu;
  std::map<std::string, std::string> notificationGuildNames;                          // notificationMetaMu
  std::map<std::string, std::map<std::string, std::string>> notificationChannelNames;  // notificationMetaMu
  std::map<std::string, std::map<std::uint64_t, notifications::User>> notificationGuildUsers;  // notificationMetaMu

 private:
  std::shared_ptr<notifications::Service> notificationSvc_;  // set once at start-up

  mutable std::shared_mutex dmNotificationMu;
  json::Value dmNotificationSnapshot;  // dmNotificationMu
};

}  // namespace tv::app
