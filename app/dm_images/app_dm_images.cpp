// App's side of the direct-message image area (app/dm_images/): the names
// the rest of the program calls it by.
#include "app/app.h"
#include "app/dm_images/dm_images_area.h"

namespace tv::app {

void App::nativeDMImageMutation(std::string_view name, std::span<const json::Value> payload) {
  if (dmImages_) dmImages_->nativeDMImageMutation(name, payload);
}

void App::clearNativeImageDownloads() {
  if (dmImages_) dmImages_->clearNativeImageDownloads();
}

void App::invalidateNativeDMImages(const std::string& messageID, const std::string& attachmentID, bool deleted) {
  if (dmImages_) dmImages_->invalidateNativeDMImages(messageID, attachmentID, deleted);
}

void App::invalidateNativeDMDriveImages() {
  if (dmImages_) dmImages_->invalidateNativeDMDriveImages();
}

}  // namespace tv::app
