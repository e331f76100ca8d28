#include "app/browse/browse_requests.h"

#include <utility>

namespace tv::app {

BrowseRequest::BrowseRequest(BrowseRequest&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      entry_(std::move(other.entry_)),
      ctx_(std::move(other.ctx_)),
      query_(std::move(other.query_)),
      id_(std::move(other.id_)) {}

BrowseRequest& BrowseRequest::operator=(BrowseRequest&& other) noexcept {
  if (this != &other) {
    release();
    registry_ = std::exchange(other.registry_, nullptr);
    entry_ = std::move(other.entry_);
    ctx_ = std::move(other.ctx_);
    query_ = std::move(other.query_);
    id_ = std::move(other.id_);
  }
  return *this;
}

void BrowseRequest::release() {
  BrowseRequestRegistry* registry = std::exchange(registry_, nullptr);
  if (!registry) return;
  // The call's own context ends first, outside the lock.
  entry_->cancel();
  if (!id_.empty()) registry->forget(id_, entry_.get());
}

BrowseRequestRegistry& BrowseRequestRegistry::process() {
  static BrowseRequestRegistry registry(real_clock());
  return registry;
}

BrowseRequest BrowseRequestRegistry::start(const Context& parent, const BrowseQuery* query) {
  BrowseRequest call;
  auto [ctx, cancel] = with_timeout(parent, kCallLimit);
  call.registry_ = this;
  call.ctx_ = std::move(ctx);
  call.entry_ = std::make_shared<nativeBrowseRequest>(nativeBrowseRequest{std::move(cancel)});
  if (query) {
    call.query_ = *query;
    if (auto it = call.query_.find(std::string(kBrowseRequestIDKey)); it != call.query_.end()) {
      call.id_ = std::move(it->second);
      call.query_.erase(it);
    }
  }
  if (call.id_.empty() || call.id_.size() > kMaxIDBytes) {
    // Not registered: nobody can cancel it, and its release has nothing to
    // forget.
    call.id_.clear();
    return call;
  }
  const Duration now = clock_.monotonic();
  std::lock_guard lock(mu_);
  if (auto mark = marks_.find(call.id_); mark != marks_.end()) {
    if (now - mark->second < kMarkLife) call.entry_->cancel();
    marks_.erase(mark);
  }
  auto [it, added] = active_.try_emplace(call.id_, call.entry_);
  if (!added) {
    it->second->cancel();
    it->second = call.entry_;
  }
  return call;
}

void BrowseRequestRegistry::cancel(std::string_view id) {
  if (id.empty() || id.size() > kMaxIDBytes) return;
  const Duration now = clock_.monotonic();
  std::lock_guard lock(mu_);
  if (auto it = active_.find(id); it != active_.end()) {
    // The entry stays until the call's release removes it.
    it->second->cancel();
    return;
  }
  std::erase_if(marks_, [&](const auto& mark) { return now - mark.second >= kMarkLife; });
  if (auto mark = marks_.find(id); mark != marks_.end()) {
    mark->second = now;
  } else if (marks_.size() < kMaxMarks) {
    marks_.emplace(std::string(id), now);
  }
}

void BrowseRequestRegistry::forget(const std::string& id, const nativeBrowseRequest* entry) {
  std::lock_guard lock(mu_);
  if (auto it = active_.find(id); it != active_.end() && it->second.get() == entry) active_.erase(it);
}

std::size_t BrowseRequestRegistry::activeCount() const {
  std::lock_guard lock(mu_);
  return active_.size();
}

std::size_t BrowseRequestRegistry::markCount() const {
  std::lock_guard lock(mu_);
  return marks_.size();
}

}  // namespace tv::app
