#pragma once
// Where bound calls run. A call that touches no network (the local lane)
// starts at once on a thread of its own; a call to a remote service waits
// its turn in that service's lane, which runs a bounded number of calls at a
// time. One slow or silent service then fills only its own lane: calls to
// other services keep flowing and local calls never queue behind it. Each
// call still answers its own caller; nothing orders answers across calls.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/worker_pool.h"

namespace tv::platform {

// The lane of calls that touch no network.
inline constexpr std::string_view kLocalLane = "local";
// The lane of operations registered without a lane of their own.
inline constexpr std::string_view kSharedLane = "shared";

struct LaneLimits {
  // Threads of the local lane: local calls are short, so this is a ceiling
  // that is never reached in practice rather than a queue.
  std::size_t local = 64;
  // Calls of one remote service's lane running at once.
  std::size_t per_service = 16;
  // Calls of the shared lane running at once.
  std::size_t shared = 64;
};

class CallLanes {
 public:
  explicit CallLanes(LaneLimits limits = {}) : limits_(limits) {}
  CallLanes(const CallLanes&) = delete;
  CallLanes& operator=(const CallLanes&) = delete;
  ~CallLanes() { shutdown(); }

  // Queues `work` on `lane` (made on first use); false once shut down.
  bool submit(std::string_view lane, std::function<void()> work);
  // Refuses new work, drops work not yet started and waits for running work.
  void shutdown();
  // Threads the lane has started so far (0 for a lane never used).
  std::size_t threads(std::string_view lane) const;

 private:
  std::size_t width(std::string_view lane) const;

  const LaneLimits limits_;
  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<WorkerPool>, std::less<>> lanes_;
  bool stopped_ = false;
};

}  // namespace tv::platform
