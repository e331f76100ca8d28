#include "app/native_dm_images.h"

#include <memory>
#include <mutex>
#include <utility>

#include "app/app.h"

namespace tv::app {

void App::nativeDMImageMutation(std::string_view, std::span<const json::Value>) {
  // The image store invalidates images named by message events once it
  // caches any; until then there is nothing to drop.
}

void App::clearNativeImageDownloads() {
  std::shared_ptr<NativeDMImageStore> store;
  {
    std::lock_guard lock(nativeImageMu);
    store = std::move(dmImages);
    dmImages.reset();
  }
  // Closed outside the lock: cancelling loads may wait for them.
  if (store) store->close();
}

}  // namespace tv::app
