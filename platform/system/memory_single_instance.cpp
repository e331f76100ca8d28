/*
 * Simulates the single-instance channel in memory. The first instance of an id to claim registers
 * its handler and post function in the hub and becomes primary. Later claimants forward their
 * launch to it and report secondary. The hub's mutex guards the table of primaries, and forward
 * copies the entry out before delivering, so handlers run unlocked.
 */
#include "platform/system/memory_single_instance.h"

namespace tv::platform {

class MemoryInstance final : public SingleInstance {
 public:
  MemoryInstance(MemoryInstanceHub* hub, std::string id, PostFunction post)
      : hub_(hub), id_(std::move(id)), post_(std::move(post)) {}
  ~MemoryInstance() override { close(); }

  ClaimResult claim(const Launch& self, LaunchHandler on_launch) override {
    {
      std::lock_guard lock(hub_->mu_);
      auto it = hub_->primaries_.find(id_);
      if (it == hub_->primaries_.end()) {
        hub_->primaries_[id_] = {std::move(on_launch), post_, this};
        return {InstanceRole::primary, Error()};
      }
    }
    // Runs after the lock's scope has closed, because forward takes the same non-recursive mutex.
    hub_->forward(id_, self);
    return {InstanceRole::secondary, Error()};
  }

  void close() override {
    std::lock_guard lock(hub_->mu_);
    auto it = hub_->primaries_.find(id_);
    // The owner check stops an instance that did not register, such as a secondary with the same
    // id, from removing the primary's entry.
    if (it != hub_->primaries_.end() && it->second.owner == this) hub_->primaries_.erase(it);
  }

 private:
  MemoryInstanceHub* hub_;
  std::string id_;
  PostFunction post_;
};

std::unique_ptr<SingleInstance> MemoryInstanceHub::make(std::string id, PostFunction post) {
  return std::make_unique<MemoryInstance>(this, std::move(id), std::move(post));
}

bool MemoryInstanceHub::forward(const std::string& id, const Launch& launch) {
  Primary p;
  {
    std::lock_guard lock(mu_);
    auto it = primaries_.find(id);
    if (it == primaries_.end()) return false;
    p = it->second;
  }
  if (p.post) {
    p.post([h = p.handler, launch] {
      if (h) h(launch);
    });
  } else if (p.handler) {
    p.handler(launch);
  }
  return true;
}

}  // namespace tv::platform
