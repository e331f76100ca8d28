#pragma once
// The direct-message area: the signed-in user's one-to-one conversations as
// the realtime socket reports them. It holds the direct-message and presence
// state (controllers/chat/oto.h: the conversation open in the front end, the
// present contacts and their statuses), adds the inbound-frame rules that
// feed it, and binds the direct-message operations the front end calls on
// the socket (dm_operations.cpp).
//
// Locks: the state has one reader-writer lock of its own, held only for its
// reads and updates, never while an event is emitted, a line is logged or a
// frame is written. The frame rules run on the realtime session's task while
// the frame lock is held shared (app/realtime/frame_routes.h) and take no
// other lock of this area; the operations never hold it across a socket
// write or wait.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/shared/area.h"
#include "controllers/chat/identity.h"
#include "controllers/chat/online_ws_message.h"
#include "controllers/chat/oto.h"
#include "internal/core/context.h"
#include "internal/json/value.h"

namespace tv::app {

struct InboundFrame;

class DirectMessages final : public Area {
 public:
  // What the area hands to the notifications, which keep their own state.
  struct Links {
    // Raises the native notification of one received envelope. For a
    // "chat_message" the envelope's Data has gone into the front end's
    // "dm_chat_event" by then: the parsed Message holds the message.
    std::function<void(const chat::ReceivedWSMessage&)> notifyMessage;
    // Stores the unread snapshot of one "chat_notification" frame.
    std::function<void(const json::Value& frame)> storeUnreadSnapshot;
  };

  DirectMessages(const AreaServices& services, Links links) : Area(services), links_(std::move(links)) {}

  std::string_view name() const override { return "direct messages"; }
  // In the order they are tried: the unread snapshot, the frames relayed
  // whole to the front end (which go on), and the envelope the state reads.
  void addFrameRules(FrameRoutes& routes) override;
  void addOperations(platform::Bindings& bindings) override;
  // Forgets the open conversation and all presence.
  void resetSession() override { state_.ResetSessionState(); }

  // --- the state (direct_messages.cpp) ---------------------------------------
  // Applies a parsed envelope to the state as the signed-in user (0 when
  // signed out). Its events keep their raw form (their receivers read the
  // account IDs as numbers): no account-ID rewrite, no image hook; none leave
  // without a framework.
  void handleOTOWsMsgs(const Context& ctx, const chat::ReceivedWSMessage& msg);
  // The conversation open in the front end (0: none).
  void setOpenConversation(std::int64_t peer) { state_.SetLiveOTO(peer); }
  // The present contacts, ascending.
  std::vector<std::int64_t> onlineContactIDs() const { return state_.OnlineContactIDs(); }

  // --- the bound operations (dm_operations.cpp) ------------------------------
  // Every sender answers "" on success and the failure's text otherwise;
  // nothing is queued for later.
  // Sends any JSON object that carries a "type", unchanged.
  std::string SendOnlineWSRaw(const json::Value& payload);
  // Sends one typed direct-message operation after its poll and vote checks.
  std::string SendOnlineWsMsg(const chat::OnlineWsMessage& message);
  std::string SendChatReadWsMsg(std::string_view peer);
  std::string SendChatMarkReadWsMsg(std::string_view peer, const std::vector<std::string>& uuids);
  std::string SendDMPinWsMsg(std::string_view peer, std::string_view messageID);
  std::string SendDMUnpinWsMsg(std::string_view peer, std::string_view messageID);
  std::string FetchDMPinsWsMsg(std::string_view peer, std::int64_t limit, std::string_view beforePinnedAt,
                               std::string_view beforeMessageID);
  // The present contacts as decimal texts, ascending.
  std::vector<std::string> GetOnlineContacts();

 private:
  // The last rule (dm_frame_rules.cpp): the envelope read from the decoded
  // frame, which it takes over without decoding it again; a message relayed
  // to the front end, then the notification and the state.
  void routeDirectMessageFrame(InboundFrame& frame);

  const Links links_;
  chat::DMState state_;
};

}  // namespace tv::app
