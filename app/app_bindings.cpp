// Every bound operation in one table per service: a row names the operation
// and turns the page's positional JSON arguments into the call.
#include "app/app_bindings.h"

#include <optional>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/binding/bound_ops.h"
#include "app/binding/typed_binding.h"
#include "app/link_previews/link_previews.h"
#include "internal/updater/updater_service.h"

namespace tv::app {

// The yes/no answer and its reason, as the list of the two.
template <>
struct RecordCodec<updater::CanApply> {
  static json::Value write(const updater::CanApply& a) {
    return json::Value::array({json::Value(a.allowed), json::Value(a.reason)});
  }
};

// A preview is written in its JSON form.
template <>
struct RecordCodec<URLPreview> {
  static json::Value write(const URLPreview& p) { return toJSON(p); }
};

namespace {

// Rows of App, one per operation.
constexpr BoundOperation<App> kAppOperations[] = {
    bind<&App::HideWindow>("HideWindow", platform::kLocalLane),
    // Runs one realtime session for the signed-in user and answers when it
    // ends; signed out, it answers "access token unavailable" at once.
    bind<&App::ConnectToWS>("ConnectToWS"),
};

// Previews fetch outside pages: slow or hostile ones fill only this lane.
constexpr std::string_view kLinkPreviewLane = "link-preview";

// The link previews App owns (they share App's preview client and cache).
const BoundOperation<LinkPreviews> kLinkPreviewOperations[] = {
    bind<&LinkPreviews::FetchURLPreview>("FetchURLPreview"),
};

// The update feed and the packages have lanes of their own: a download holds
// its call for up to 30 minutes and must never delay a status question.
constexpr std::string_view kUpdateFeedLane = "update-feed";
constexpr std::string_view kUpdateDownloadLane = "update-download";

// The can-apply callback and the quit function are the program's own: a
// page has no function to give.
Error refuseFunctionFromPage(updater::UpdaterService&) {
  return Error("this operation takes a function of the program and cannot be called from the page");
}

constexpr BoundOperation<updater::UpdaterService> kUpdaterOperations[] = {
    bind<&updater::UpdaterService::CheckUpdateStatus>("CheckUpdateStatus", kUpdateFeedLane),
    bind<&updater::UpdaterService::GetCurrentVersion>("GetCurrentVersion"),
    bind<&updater::UpdaterService::GetCurrentChannel>("GetCurrentChannel"),
    bind<&updater::UpdaterService::CheckForUpdate>("CheckForUpdate", kUpdateFeedLane),
    bind<&updater::UpdaterService::DownloadUpdate>("DownloadUpdate", kUpdateDownloadLane),
    bind<&updater::UpdaterService::GetDownloadProgress>("GetDownloadProgress"),
    // Local: hashing the package and starting the shim.
    bind<&updater::UpdaterService::ApplyDownloadedUpdate>("ApplyDownloadedUpdate"),
    bind<&updater::UpdaterService::CanApplyUpdate>("CanApplyUpdate"),
    bind<&refuseFunctionFromPage>("SetCanApplyFunc"),
    bind<&refuseFunctionFromPage>("SetQuitFunc"),
};

}  // namespace

void registerAppOperations(App& app, platform::Bindings& bindings) {
  registerAll("App", app, kAppOperations, bindings);
  registerAll("App", app.linkPreviews(), kLinkPreviewOperations, bindings, kLinkPreviewLane);
  // The areas' own operations.
  app.addAreaOperations(bindings);
}

void registerUpdaterOperations(updater::UpdaterService& updater, platform::Bindings& bindings) {
  registerAll("UpdaterService", updater, kUpdaterOperations, bindings, platform::kLocalLane);
}

}  // namespace tv::app
