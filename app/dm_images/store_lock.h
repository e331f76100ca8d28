#pragma once
// The store lock of a direct-message image store, held for one operation.
// Releasing it publishes the events the operation made, after the lock is
// gone and in the order they were made.
#include <mutex>

namespace tv::app {

class NativeDMImages;

class StoreLock {
 public:
  explicit StoreLock(NativeDMImages& store);
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  NativeDMImages& store_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace tv::app
