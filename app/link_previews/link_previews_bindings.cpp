// The link-preview operation of App, bound to the area object App owns.
#include "app/app.h"
#include "app/app_bindings.h"
#include "app/link_previews/link_previews.h"
#include "app/binding/typed_binding.h"

namespace tv::app {

// A preview is written in its JSON form.
template <>
struct RecordCodec<URLPreview> {
  static json::Value write(const URLPreview& p) { return toJSON(p); }
};

namespace {

// Previews fetch outside pages: slow or hostile ones fill only this lane.
constexpr std::string_view kLinkPreviewLane = "link-preview";

const BoundOperation<LinkPreviews> kLinkPreviewOperations[] = {
    bind<&LinkPreviews::FetchURLPreview>("FetchURLPreview"),
};

}  // namespace

void registerLinkPreviewOperations(App& app, platform::Bindings& bindings) {
  registerAll("App", app.linkPreviews(), kLinkPreviewOperations, bindings, kLinkPreviewLane);
}

}  // namespace tv::app
