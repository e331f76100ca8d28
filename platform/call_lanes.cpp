#include "platform/call_lanes.h"

#include <vector>

namespace tv::platform {

std::size_t CallLanes::width(std::string_view lane) const {
  if (lane == kLocalLane) return limits_.local;
  if (lane == kSharedLane || lane.empty()) return limits_.shared;
  return limits_.per_service;
}

bool CallLanes::submit(std::string_view lane, std::function<void()> work) {
  if (lane.empty()) lane = kSharedLane;
  WorkerPool* pool = nullptr;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    auto it = lanes_.find(lane);
    if (it == lanes_.end()) {
      it = lanes_.emplace(std::string(lane), std::make_unique<WorkerPool>(width(lane))).first;
    }
    pool = it->second.get();
  }
  // Lanes live until shutdown, which a submit racing with it sees refused
  // by the pool itself.
  return pool->submit(std::move(work));
}

void CallLanes::shutdown() {
  std::vector<WorkerPool*> pools;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    for (auto& [name, pool] : lanes_) pools.push_back(pool.get());
  }
  // Every lane stops taking work before any is waited for, so the lanes
  // finish what they run side by side and no queued call starts meanwhile.
  for (WorkerPool* p : pools) p->stop();
  for (WorkerPool* p : pools) p->shutdown();
}

std::size_t CallLanes::threads(std::string_view lane) const {
  std::lock_guard lock(mu_);
  auto it = lanes_.find(lane);
  return it == lanes_.end() ? 0 : it->second->threads();
}

}  // namespace tv::platform
