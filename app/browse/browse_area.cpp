#include "app/browse/browse_area.h"

#include "app/binding/typed_binding.h"
#include "platform/call_lanes.h"

namespace tv::app {
namespace {

constexpr BoundOperation<BrowseRequests> kBrowseOperations[] = {
    bind<&BrowseRequests::CancelBrowseRequest>("CancelBrowseRequest"),
};

}  // namespace

void BrowseRequests::addOperations(platform::Bindings& bindings) {
  // Only cancels contexts: never queued behind a slow service.
  registerAll("App", *this, kBrowseOperations, bindings, platform::kLocalLane);
}

}  // namespace tv::app
