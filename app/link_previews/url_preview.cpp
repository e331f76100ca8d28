/*
 * Turns a preview card into a JSON record and decides whether a card is complete enough to show
 * alone.
 */
#include "app/link_previews/url_preview.h"

namespace tv::app {

json::Value toJSON(const URLPreview& p) {
  json::Value v = json::Value::record();
  v.set("url", p.URL);
  v.set("title", p.Title);
  v.set("description", p.Description);
  v.set("image", p.Image);
  v.set("site_name", p.SiteName);
  // Unlike the other fields, "error" appears only when it is set.
  if (!p.Error.empty()) v.set("error", p.Error);
  return v;
}

bool previewIsRich(const URLPreview& p) {
  return p.Error.empty() && !p.Image.empty() && (!p.Title.empty() || !p.Description.empty());
}

}  // namespace tv::app
