#include "app/dm_images/dm_images_area.h"

#include <cassert>
#include <utility>

#include "app/dm_images/dm_image_mutation.h"
#include "internal/encoding/uuid.h"

namespace tv::app {
namespace {

bool validSubscriptionID(std::string_view id) {
  auto uuid = encoding::Uuid::parse(id);
  return uuid && !uuid->is_nil();
}

// The walk and its invalidations, apart from the hook's first test: an
// event the hook does not read (most of them) sets nothing up for them.
[[gnu::noinline]] void invalidateMutatedMessages(DMImagesArea& area, std::string_view name,
                                                 std::span<const json::Value> payload) {
  for (const auto& [messageID, deleted] : findMutatedMessages(name, payload)) {
    area.invalidateNativeDMImages(messageID, "", deleted);
  }
}

}  // namespace

DMImagesArea::DMImagesArea(const AreaServices& services, DMImagesClients clients)
    : Area(services), clients_(std::move(clients)) {
  if (!clients_.slots) clients_.slots = &nativeImageLoadSlots();
}

DMImagesArea::~DMImagesArea() { clearNativeImageDownloads(); }

DMImageServices DMImagesArea::storeServices() const {
  const AreaServices& s = services();
  DMImageServices out;
  out.clock = &s.clock;
  const Emitter* emitter = &s.emitter;
  // Straight to the page in its raw form: the image hook would take this
  // store's lock again, and no account ID is inside.
  out.publish = [emitter](std::string payload) { emitter->emitJSON("native_dm_image_state", std::move(payload)); };
  out.sessionGeneration = s.sessionGeneration;
  out.signedInUserID = s.signedInUserID;
  out.accessToken = s.accessToken;
  out.context = s.context;
  out.spawn = s.spawn;
  out.apiClient = clients_.api();
  out.chatBaseURL = clients_.chatBaseURL();
  out.imageClient = clients_.images;
  out.slots = clients_.slots;
  return out;
}

std::shared_ptr<NativeDMImages> DMImagesArea::nativeDMImages() {
  assert(!holdingDMImageStoreLock());
  const std::uint64_t generation = services().sessionGeneration();
  std::shared_ptr<NativeDMImages> replaced;
  std::shared_ptr<NativeDMImages> store;
  {
    std::lock_guard lock(nativeImageMu);
    if (dmImages && dmImages->generation() >= generation) {
      // A caller that read an older generation keeps the current store: the
      // retain's own checks refuse its stale reference there.
      store = dmImages;
    } else {
      replaced = std::exchange(dmImages, std::make_shared<NativeDMImages>(
                                             storeServices(), generation));
      store = dmImages;
    }
  }
  if (replaced) replaced->close();
  return store;
}

std::shared_ptr<NativeDMImages> DMImagesArea::currentStore() {
  assert(!holdingDMImageStoreLock());
  std::lock_guard lock(nativeImageMu);
  return dmImages;
}

void DMImagesArea::clearNativeImageDownloads() {
  std::shared_ptr<NativeDMImages> store;
  {
    std::lock_guard lock(nativeImageMu);
    store = std::move(dmImages);
    dmImages.reset();
  }
  if (store) store->close();
}

NativeDMImageSnapshot DMImagesArea::RetainDMImage(NativeDMReference reference, std::string subscriptionID) {
  if (!validSubscriptionID(subscriptionID) || !validNativeDMReference(reference)) return nativeDMImageError();
  return nativeDMImages()->retain(reference, subscriptionID);
}

void DMImagesArea::ReleaseDMImage(std::string subscriptionID) {
  if (!validSubscriptionID(subscriptionID)) return;
  nativeDMImages()->release(subscriptionID);
}

NativeDMImageSnapshot DMImagesArea::RetryDMImage(std::string subscriptionID, bool decodeFailure) {
  return nativeDMImages()->retry(subscriptionID, decodeFailure);
}

void DMImagesArea::invalidateNativeDMImages(const std::string& messageID, const std::string& attachmentID,
                                            bool deleted) {
  if (auto store = currentStore()) store->invalidate(messageID, attachmentID, deleted);
}

void DMImagesArea::invalidateNativeDMDriveImages() {
  if (auto store = currentStore()) store->invalidateDriveImages();
}

void DMImagesArea::nativeDMImageMutation(std::string_view name, std::span<const json::Value> payload) {
  // The emitter runs this first for every event: nobody may emit while
  // holding a store lock, or this would wait for itself.
  assert(!holdingDMImageStoreLock());
  if (isNativeDMImageMutationEvent(name)) invalidateMutatedMessages(*this, name, payload);
}

void DMImagesArea::rearmTimers() {
  if (auto store = currentStore()) store->rearmTimers();
}

}  // namespace tv::app
