#pragma once
// The direct-message image area: the image store of the current session
// (`dmImages` under `nativeImageMu`), the three operations the front end
// uses it through, and the invalidations that message events, attachment
// changes and drive deletes send it.
//
// Lock order: `nativeImageMu` is held alone, only to read or swap the
// store; a replaced store is closed after it is released. The store lock
// comes before the session lock. Nothing emits an event while it holds a
// store lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "app/dm_images/dm_image_reference.h"
#include "app/dm_images/dm_image_store.h"
#include "app/shared/area.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::app {

struct DMImagesClients {
  // The chat service's shared client and base URL (read when a store is
  // made: App settles both after its areas exist).
  std::function<std::shared_ptr<net::Client>()> api;
  std::function<std::string()> chatBaseURL;
  std::shared_ptr<net::Client> images;  // the guarded image client
  ImageLoadSlots* slots = nullptr;      // nativeImageLoadSlots() by default
};

class DMImagesArea final : public Area {
 public:
  DMImagesArea(const AreaServices& services, DMImagesClients clients);
  ~DMImagesArea() override;

  std::string_view name() const override { return "dm_images"; }
  // Sign-in and sign-out: the store closes; the next operation makes one.
  void resetSession() override { clearNativeImageDownloads(); }
  void addOperations(platform::Bindings& bindings) override;

  // Subscribes one element to one image and starts or reuses its load. A
  // failed check answers the refusal snapshot and touches nothing.
  NativeDMImageSnapshot RetainDMImage(NativeDMReference reference, std::string subscriptionID);
  void ReleaseDMImage(std::string subscriptionID);
  // Loads the image again; with `decodeFailure` the page could not show it
  // (the second report without a plain retry in between fails it).
  NativeDMImageSnapshot RetryDMImage(std::string subscriptionID, bool decodeFailure);

  // The store of the current session generation: kept when its generation
  // is current, replaced (and the old one closed) only by a newer one.
  std::shared_ptr<NativeDMImages> nativeDMImages();
  // The store as it is, without making one; null when none.
  std::shared_ptr<NativeDMImages> currentStore();
  void clearNativeImageDownloads();

  // The event hook: edited and deleted direct messages named in an event's
  // payloads, before the payloads are rewritten for the page.
  void nativeDMImageMutation(std::string_view name, std::span<const json::Value> payload);
  void invalidateNativeDMImages(const std::string& messageID, const std::string& attachmentID, bool deleted);
  void invalidateNativeDMDriveImages();
  // After a suspend: timers armed on a clock that stood still fire on time.
  void rearmTimers();

 private:
  DMImageServices storeServices() const;

  DMImagesClients clients_;
  std::mutex nativeImageMu;
  std::shared_ptr<NativeDMImages> dmImages;  // nativeImageMu
};

}  // namespace tv::app
