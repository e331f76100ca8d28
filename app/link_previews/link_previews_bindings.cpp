// The link-preview operation of App, bound to the area object App owns.
#include "app/app.h"
#include "app/app_bindings.h"
#include "app/bound_ops.h"
#include "app/link_previews/link_previews.h"

namespace tv::app {
namespace {

const BoundOperation<LinkPreviews> kLinkPreviewOperations[] = {
    {"FetchURLPreview",
     [](LinkPreviews& area, const CallArgs& args) {
       auto url = textArg(args, 0);
       if (!url) return badArgument(0);
       return valueResult(toJSON(area.FetchURLPreview(*url)));
     }},
};

}  // namespace

void registerLinkPreviewOperations(App& app, platform::Bindings& bindings) {
  registerAll("App", app.linkPreviews(), kLinkPreviewOperations, bindings);
}

}  // namespace tv::app
