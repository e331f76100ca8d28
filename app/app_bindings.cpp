// Every bound operation in one table per service: a row names the operation
// and turns the page's positional JSON arguments into the call.
#include "app/app_bindings.h"

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/bound_ops.h"
#include "app/password_reset/password_reset_area.h"
#include "app/signin_link/signin_link_area.h"
#include "app/signup/signup_area.h"
#include "internal/updater/updater_service.h"

namespace tv::app {
namespace {

// Rows of App, one per operation.
constexpr BoundOperation<App> kAppOperations[] = {
    {"HideWindow",
     [](App& a, const CallArgs&) {
       a.HideWindow();
       return nullResult();
     }},
    // Runs one realtime session for the signed-in user and answers when it
    // ends; signed out, it answers "access token unavailable" at once.
    {"ConnectToWS", [](App& a, const CallArgs&) { return textResult(a.ConnectToWS()); }},
    {"UpdateNotificationChatContext",
     [](App& a, const CallArgs& args) {
       std::string t[4];
       if (auto bad = textArgs(args, t)) return badArgument(*bad);
       a.UpdateNotificationChatContext(t[0], t[1], t[2], t[3]);
       return nullResult();
     }},
};

constexpr BoundOperation<updater::UpdaterService> kUpdaterOperations[] = {
    {"GetCurrentVersion",
     [](updater::UpdaterService& u, const CallArgs&) { return textResult(u.GetCurrentVersion()); }},
    {"GetCurrentChannel",
     [](updater::UpdaterService& u, const CallArgs&) { return textResult(u.GetCurrentChannel()); }},
};

}  // namespace

void registerAppOperations(App& app, platform::Bindings& bindings) {
  registerAll("App", app, kAppOperations, bindings);
  registerAuthOperations(app, bindings);
  registerDMOperations(app, bindings);
  registerChannelChatOperations(app, bindings);
  registerChannelChatSessionOperations(app, bindings);
  registerLinkPreviewOperations(app, bindings);
  registerGuildNotificationOperations(app, bindings);
  registerChatOperations(app, bindings);
  registerChannelOperations(app, bindings);
  registerGuildImageOperations(app, bindings);
  registerImagePickerOperations(app, bindings);
  registerSignupOperations(app, bindings);
  registerPasswordResetOperations(app, bindings);
  registerSigninLinkOperations(app, bindings);
}

void registerUpdaterOperations(updater::UpdaterService& updater, platform::Bindings& bindings) {
  registerAll("UpdaterService", updater, kUpdaterOperations, bindings);
}

}  // namespace tv::app
