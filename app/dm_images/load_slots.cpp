/*
 * A process-wide first-in first-out gate for image loads. `enqueue` appends an item and, under
 * `mu_`, `takeNextLocked` gives it a slot when fewer than `capacity_` are busy. `release` returns
 * a slot and hands it to the next item. Start closures always run after `mu_` is released, on the
 * thread that found the free slot. A waiting item subscribes to the end of its context, and
 * `removeQueued` then takes it out of the line.
 */
#include "app/dm_images/load_slots.h"

#include <algorithm>
#include <utility>

namespace tv::app {

// A function-local static: built on the first call, with thread-safe initialisation, and never
// replaced.
ImageLoadSlots& nativeImageLoadSlots() {
  static ImageLoadSlots slots(4);
  return slots;
}

std::shared_ptr<ImageLoadSlots::Item> ImageLoadSlots::takeNextLocked() {
  if (busy_ >= capacity_) return nullptr;
  while (!queue_.empty()) {
    std::shared_ptr<Item> next = std::move(queue_.front());
    queue_.pop_front();
    if (!next->queued) continue;
    next->queued = false;
    ++busy_;
    return next;
  }
  return nullptr;
}

void ImageLoadSlots::removeQueued(const std::shared_ptr<Item>& item) {
  std::function<void()> dropped;
  {
    std::lock_guard lock(mu_);
    if (!item->queued) return;
    item->queued = false;
    std::erase(queue_, item);
    // Moving the closure into a local destroys it when this function returns, after `mu_` has been
    // released.
    dropped = std::move(item->start);
  }
  // The closure (and what it keeps alive) goes outside the lock.
}

void ImageLoadSlots::enqueue(const Context& ctx, std::function<void()> start) {
  if (ctx.done()) return;
  auto item = std::make_shared<Item>();
  item->start = std::move(start);
  std::shared_ptr<Item> run;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(item);
    run = takeNextLocked();
  }
  if (run != item) {
    // Waiting (or someone earlier got the slot, which cannot happen while
    // every release starts the next item): leave the line when the load ends.
    std::weak_ptr<Item> weak = item;
    auto sub = ctx.on_done([this, weak] {
      if (auto it = weak.lock()) removeQueued(it);
    });
    std::lock_guard lock(mu_);
    // Between the unlock and this re-lock, a release on another thread may already have started
    // the item; it is then no longer queued and the subscription is not kept.
    if (item->queued) item->onDone = std::move(sub);
  }
  if (run) {
    // The item now runs, so its context subscription is dropped before `start` is called.
    run->onDone.reset();
    auto fn = std::move(run->start);
    fn();
  }
}

void ImageLoadSlots::release() {
  std::shared_ptr<Item> run;
  {
    std::lock_guard lock(mu_);
    // Clamped at zero: a release with no busy slot leaves `busy_` at 0.
    if (busy_ > 0) --busy_;
    run = takeNextLocked();
  }
  if (run) {
    run->onDone.reset();
    auto fn = std::move(run->start);
    fn();
  }
}

int ImageLoadSlots::busy() const {
  std::lock_guard lock(mu_);
  return busy_;
}

std::size_t ImageLoadSlots::waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace tv::app
