#pragma once
// The preview card of a link: what the front end shows for a URL in a chat
// message. The picture is already inlined as a data URL, so the web view
// loads nothing from the linked site.
#include <string>

#include "internal/json/value.h"

namespace tv::app {

struct URLPreview {
  std::string URL;          // the page's URL after redirects (or the input on an early refusal)
  std::string Title;        // at most 300 bytes
  std::string Description;  // at most 1000 bytes
  std::string Image;        // a data URL, or empty
  std::string SiteName;     // at most 200 bytes; the page's host at least
  std::string Error;        // why the preview is empty or partial; omitted when empty

  friend bool operator==(const URLPreview&, const URLPreview&) = default;
};

// {"url", "title", "description", "image", "site_name", "error"?}
json::Value toJSON(const URLPreview& p);

// A preview worth showing on its own: no error, a picture, and a title or a
// description.
bool previewIsRich(const URLPreview& p);

}  // namespace tv::app
