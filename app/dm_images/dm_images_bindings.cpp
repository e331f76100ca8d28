// The direct-message image operations of App, bound to the area object App
// owns. None waits on the network (loads run as tasks of their own), so all
// run on the local lane.
#include "app/binding/bound_ops.h"
#include "app/dm_images/dm_images_area.h"
#include "app/binding/typed_binding.h"
#include "platform/call_lanes.h"

namespace tv::app {

// Written as text straight from the shared data URL (see
// nativeDMImageSnapshotJSON), not through a JSON value that would copy it.
template <>
struct ResultWriter<NativeDMImageSnapshot> {
  static platform::CallResult write(const NativeDMImageSnapshot& s) {
    return platform::CallResult::success(nativeDMImageSnapshotJSON(s));
  }
};

namespace {

const BoundOperation<DMImagesArea> kDMImageOperations[] = {
    bind<&DMImagesArea::RetainDMImage>("RetainDMImage"),
    bind<&DMImagesArea::ReleaseDMImage>("ReleaseDMImage"),
    bind<&DMImagesArea::RetryDMImage>("RetryDMImage"),
};

}  // namespace

void DMImagesArea::addOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kDMImageOperations, bindings, platform::kLocalLane);
}

}  // namespace tv::app
