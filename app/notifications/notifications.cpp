// Notifications: the engine's wiring, the notification cable slot and the
// direct-message unread snapshot.
#include "app/notifications/notifications.h"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "app/binding/typed_binding.h"
#include "configs/build_settings.h"
#include "internal/net/ws_client.h"
#include "internal/notifications/sound_player.h"
#include "internal/text/log.h"
#include "platform/desktop.h"

namespace tv::app {
namespace {

json::Value emptyDMNotificationSnapshot() {
  return json::Value::object({{"type", "chat_notification"}, {"total_unread", 0}, {"users", json::Value::array()}});
}

// Local: none waits for the network (a reply is sent from the engine's
// task, not from a call).
constexpr BoundOperation<Notifications> kNotificationOperations[] = {
    bind<&Notifications::GetDMNotificationSnapshot>("GetDMNotificationSnapshot"),
    bind<&Notifications::Notify>("Notify"),
    bind<&Notifications::UpdateNotificationFocusState>("UpdateNotificationFocusState"),
    bind<&Notifications::UpdateNotificationChatContext>("UpdateNotificationChatContext"),
    bind<&Notifications::CopyToClipboard>("CopyToClipboard"),
};

// At most one chat sound per message within this window.
constexpr Duration kChatSoundWindow = std::chrono::milliseconds(1500);

}  // namespace

Notifications::Notifications(const AreaServices& services, Links links, NotificationCableOptions cable)
    : Area(services),
      links_(std::move(links)),
      cableBaseURL_(cable.url.empty() ? std::string(configs::kBaseWebSocketURL) : std::move(cable.url)),
      cableDial_(std::move(cable.dial)),
      dmNotificationSnapshot(emptyDMNotificationSnapshot()) {}

Notifications::~Notifications() {
  shutdownTasks();
  // The engine may outlive the area: what it starts from now on is dropped.
  if (notificationSvc_) notificationSvc_->SetTaskRunner([](std::function<void()>) { return false; });
}

void Notifications::addOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kNotificationOperations, bindings, platform::kLocalLane);
  addCableOperations(bindings);
}

void Notifications::setService(std::shared_ptr<notifications::Service> svc) {
  notificationSvc_ = std::move(svc);
  if (!notificationSvc_) return;
  notificationSvc_->SetTaskRunner([this](std::function<void()> work) { return queueDelivery(std::move(work)); });
  notificationSvc_->SetSoundPlayer(std::make_shared<notifications::RateLimitedSoundPlayer>(
      services().clock, kChatSoundWindow, links_.playChatNotificationSound));
  notificationSvc_->SetReplyHandler([this](const notifications::ReplyPayload& reply) { handleNotificationReply(reply); });
  if (platform::Desktop* desktop = services().emitter.desktop(); desktop != nullptr) notificationSvc_->SetApp(desktop);
}

bool Notifications::queueDelivery(std::function<void()> work) {
  const std::uint64_t generation = services().sessionGeneration();
  return deliveries_.submit("", [this, generation, work = std::move(work)] {
    // A delivery of a previous session never reaches the next one.
    if (services().sessionGeneration() == generation) work();
  });
}

void Notifications::shutdownTasks() {
  lookups_.shutdown();
  deliveries_.shutdown();
}

void Notifications::initialize() {
  if (!notificationSvc_) {
    text::log_print("[chat-notify] initialize skipped: service=nil");
    return;
  }
  notificationSvc_->Initialize();
}

void Notifications::stopSession() {
  // The cancel functions are taken out under the cable lock and called
  // after it is released (they may need it).
  std::function<void()> cancelSend;
  std::function<void()> cancelListen;
  {
    std::lock_guard lock(mu);
    cancelSend = std::exchange(cancelWS, nullptr);
    cancelListen = std::exchange(notificationCancelWS, nullptr);
    notificationSessionID.clear();
  }
  if (cancelSend) cancelSend();
  if (cancelListen) cancelListen();
  closeNotificationConn();
}

void Notifications::closeNotificationConn() {
  std::shared_ptr<net::WsConn> conn;
  {
    std::lock_guard lock(mu);
    conn = std::exchange(notificationConn, nullptr);
    notificationIdentifier.clear();
  }
  // The reading task holds its own reference: letting go of the slot's
  // would close nothing.
  if (conn) conn->drop();
}

void Notifications::resetSession() {
  {
    std::unique_lock lock(notificationMetaMu);
    notificationGuildNames.clear();
    notificationChannelNames.clear();
    notificationGuildUsers.clear();
  }
  {
    // A request under way keeps its entry, so no second one starts beside
    // it; what it brings is not kept (the session moved).
    std::lock_guard lock(guildListingMu_);
    std::erase_if(guildListings_, [](const auto& entry) { return !entry.second.asking; });
    for (auto& [guild, listing] : guildListings_) listing.listedAt.reset();
  }
  if (notificationSvc_) notificationSvc_->ResetSession();
}

void Notifications::resetDMNotificationSnapshot() {
  json::Value fresh = emptyDMNotificationSnapshot();
  std::unique_lock lock(dmNotificationMu);
  dmNotificationSnapshot = std::move(fresh);
}

void Notifications::setDMNotificationSnapshot(const json::Value& frame) {
  json::Value next = emptyDMNotificationSnapshot();
  // Members of the frame win over the defaults; the frame itself is copied,
  // never shared, so later changes to it do not reach the snapshot.
  for (const auto& m : frame.members()) next.set(m.key(), m.value);
  std::unique_lock lock(dmNotificationMu);
  dmNotificationSnapshot = std::move(next);
}

json::Value Notifications::dmNotificationSnapshotCopy() const {
  std::shared_lock lock(dmNotificationMu);
  return dmNotificationSnapshot;
}

}  // namespace tv::app
