/*
 * Local parts of the drive area: a summary from the page becomes a public-link record once its
 * numbers are doubles, and the base URL and image-refresh hook come from the area's services and
 * links.
 */
#include "app/drive/drive_area.h"

#include "app/drive/local_file_info.h"
#include "app/drive/public_links.h"
#include "controllers/rows/service.h"
#include "controllers/tessik/operations.h"
#include "internal/net/http.h"

namespace tv::app {

// Walks depth first: a literal is replaced in place, while arrays and objects recurse into each
// item and member value.
void pageNumbersAsDoubles(json::Value& v) {
  if (v.is_literal()) {
    // A literal beyond the double's range stays as it is.
    if (auto d = v.as_double()) v = json::Value(*d);
    return;
  }
  for (json::Value& item : v.items()) pageNumbersAsDoubles(item);
  for (json::Member& m : v.members()) pageNumbersAsDoubles(m.value);
}

rows::Outcome DriveArea::DrivePublicLinkFromItemSummary(json::Value* summary) const {
  if (summary) pageNumbersAsDoubles(*summary);
  return tessik::localAnswer(200, "", publicLinkFromDriveItemSummary(chatBaseURL(), summary));
}

rows::Outcome DriveArea::DriveLocalFileInfo(std::string_view path) const { return driveLocalFileInfo(path); }

std::string DriveArea::chatBaseURL() const { return services().serviceBaseURL(rows::BaseURL::kChatService); }

void DriveArea::refreshDriveImages() const {
  // An unset hook makes the refresh a no-op.
  if (links_.refreshDriveImages) links_.refreshDriveImages();
}

}  // namespace tv::app
