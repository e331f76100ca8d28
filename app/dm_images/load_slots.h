#pragma once
// The gate of direct-message image loads: a process-wide first-in first-out
// line of 4 slots shared by every session. A load that finds no free slot
// waits as a queued item, not as a parked thread, and is started (as a task
// of its own) when a slot frees; when its context ends while it waits it
// leaves the line at once and never starts.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "internal/core/context.h"

namespace tv::app {

class ImageLoadSlots {
 public:
  explicit ImageLoadSlots(int capacity = 4) : capacity_(capacity) {}
  ImageLoadSlots(const ImageLoadSlots&) = delete;
  ImageLoadSlots& operator=(const ImageLoadSlots&) = delete;

  // Runs `start` once a slot is free (at once, on this thread, when one is
  // free now; otherwise on the thread that gives a slot back). `start` owns
  // the slot: it must call release() exactly once, also when it cannot run
  // its load. When `ctx` ends while the item waits, `start` is dropped and
  // never runs. Takes no lock of the caller's.
  void enqueue(const Context& ctx, std::function<void()> start);
  // Gives a slot back and starts the next waiting item.
  void release();

  int busy() const;
  std::size_t waiting() const;

 private:
  struct Item {
    std::function<void()> start;
    Context::Subscription onDone;
    bool queued = true;
  };
  // Pops the next live item and takes a slot for it; null when none or full.
  std::shared_ptr<Item> takeNextLocked();
  void removeQueued(const std::shared_ptr<Item>& item);

  const int capacity_;
  mutable std::mutex mu_;
  int busy_ = 0;
  std::deque<std::shared_ptr<Item>> queue_;
};

// `nativeImageLoadSlots`: made once for the process, never replaced.
ImageLoadSlots& nativeImageLoadSlots();

}  // namespace tv::app
