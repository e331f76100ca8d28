#include "app/drive/drive_area.h"

#include <memory>

#include "app/app.h"
#include "app/drive/public_links.h"
#include "app/typed_binding.h"
#include "controllers/tessik/operations.h"
#include "platform/call_lanes.h"

namespace tv::app {

void pageNumbersAsDoubles(json::Value& v) {
  if (v.is_literal()) {
    // A literal beyond the double's range stays as it is.
    if (auto d = v.as_double()) v = json::Value(*d);
    return;
  }
  for (json::Value& item : v.items()) pageNumbersAsDoubles(item);
  for (json::Member& m : v.members()) pageNumbersAsDoubles(m.value);
}

tessik::ObjectResponse DriveArea::DrivePublicLinkFromItemSummary(json::Value* summary) const {
  if (summary) pageNumbersAsDoubles(*summary);
  tessik::ObjectResponse out;
  out.status_code = 200;
  out.response = publicLinkFromDriveItemSummary(chatBaseURL_, summary);
  return out;
}

namespace {

constexpr BoundOperation<DriveArea> kDriveOperations[] = {
    // Made from the page's summary alone: nothing waits on the network.
    bind<&DriveArea::DrivePublicLinkFromItemSummary>("DrivePublicLinkFromItemSummary", platform::kLocalLane),
};

}  // namespace

void registerDriveOperations(App& app, platform::Bindings& bindings) {
  registerAll("App", std::make_shared<DriveArea>(app.chatServiceBaseURL()), kDriveOperations, bindings,
              tessik::kChatService.name);
}

}  // namespace tv::app
