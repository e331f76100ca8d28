// The notification cable's bound operations. None returns a value: their
// answers reach the front end only as events. Each records the session
// generation before it takes the token, so a connection opened for one user
// never delivers to the next.
#include <string>

#include "app/notifications/cable_protocol.h"
#include "app/notifications/notifications.h"
#include "app/binding/typed_binding.h"
#include "internal/text/log.h"

namespace tv::app {
namespace {

// Each entry binds a member to the name the front end calls. Only the two legacy subscription
// mutations name a lane of their own, platform::kLocalLane. The others get the lane that
// registerAll is given below.
constexpr BoundOperation<Notifications> kCableOperations[] = {
    bind<&Notifications::ConnectToNotificationsWS>("ConnectToNotificationsWS"),
    bind<&Notifications::MarkAllNotificationsAsRead>("MarkAllNotificationsAsRead"),
    bind<&Notifications::MarkNotificationAsRead>("MarkNotificationAsRead"),
    bind<&Notifications::GetCredentials>("GetCredentials"),
    bind<&Notifications::GetSubscriptionStatus>("GetSubscriptionStatus"),
    bind<&Notifications::StartSubscription>("StartSubscription", platform::kLocalLane),
    bind<&Notifications::EndSubscription>("EndSubscription", platform::kLocalLane),
};

void logLegacySubscription() {
  text::log_print("legacy subscription mutation is disabled; use Subscription Service billing APIs");
}

}  // namespace

// Registers the table under "App" with kCableLane as the default lane. A stuck write or token
// refresh by these operations then blocks only that lane.
void Notifications::addCableOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kCableOperations, bindings, kCableLane);
}

// The generation is read before the token, as the cable's lifetime rule requires. If the session
// changes between the two reads, this task holds an older generation and ends after its first
// read. Only the token's presence is logged, never the token.
void Notifications::ConnectToNotificationsWS() {
  const std::uint64_t generation = services().sessionGeneration();
  const std::string token = services().accessToken();
  text::log_printf("[notif-cable] connect requested base_ws_url=%s auth_present=%t", cableBaseURL(), !token.empty());
  connectAndListenNotifications(generation, cable::notificationIdentifier(token), cable::getNotificationsData());
}

void Notifications::MarkAllNotificationsAsRead() {
  const std::uint64_t generation = services().sessionGeneration();
  const std::string token = services().accessToken();
  text::log_printf("[notif-cable] mark-all-read queued auth_present=%t", !token.empty());
  const std::string data = cable::markAllData();
  // The live long-lived connection is tried first. When sendNotificationSocketCommand reports
  // false, the same data goes out on a transient connection tagged with the generation read above.
  if (!sendNotificationSocketCommand(data)) connectAndSend(generation, cable::notificationIdentifier(token), data);
}

void Notifications::MarkNotificationAsRead(std::string_view id) {
  const std::uint64_t generation = services().sessionGeneration();
  const std::string token = services().accessToken();
  text::log_printf("[notif-cable] mark-read queued id=%s auth_present=%t", id, !token.empty());
  const std::string data = cable::markOneData(id);
  // As in MarkAllNotificationsAsRead, with the data naming the one notification `id`.
  if (!sendNotificationSocketCommand(data)) connectAndSend(generation, cable::notificationIdentifier(token), data);
}

void Notifications::GetCredentials() {
  const std::uint64_t generation = services().sessionGeneration();
  const std::string token = services().accessToken();
  // The transaction channel's queries never use the long-lived connection. The token goes into
  // both the channel identifier and the command data.
  connectAndSend(generation, cable::transactionIdentifier(token), cable::credentialsData(token));
}

void Notifications::GetSubscriptionStatus() {
  const std::uint64_t generation = services().sessionGeneration();
  const std::string token = services().accessToken();
  connectAndSend(generation, cable::transactionIdentifier(token), cable::subscriptionStatusData(token));
}

// The int argument is ignored. Both legacy mutations only log and send nothing.
void Notifications::StartSubscription(int) { logLegacySubscription(); }

void Notifications::EndSubscription() { logLegacySubscription(); }

}  // namespace tv::app
