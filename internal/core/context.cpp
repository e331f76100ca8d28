#include "internal/core/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/core/timer_queue.h"

namespace tv {
namespace {

// now + d without overflowing for "practically forever" durations.
std::chrono::steady_clock::time_point saturating_from_now(std::chrono::nanoseconds d) {
  auto now = std::chrono::steady_clock::now();
  auto room = std::chrono::steady_clock::time_point::max() - now;
  if (d >= room) return std::chrono::steady_clock::time_point::max();
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
}

}  // namespace

const Error& context_canceled() {
  static const Error e("context canceled");
  return e;
}

const Error& context_deadline_exceeded() {
  static const Error e("context deadline exceeded");
  return e;
}

// One callback registered with on_done. Its own lock decides the race
// between a cancelling thread starting the callback and the subscriber
// unregistering it: once reset() returned, the callback is neither running
// nor going to run (unless reset() is called from inside the callback itself).
struct Context::Subscription::State {
  std::mutex mu;
  std::condition_variable cv;
  std::function<void()> fn;
  bool removed = false;
  bool running = false;
  std::thread::id runner;
  std::weak_ptr<Context::Node> owner;

  void fire() {
    std::function<void()> f;
    {
      std::lock_guard lock(mu);
      if (removed || !fn) return;
      f = std::move(fn);
      fn = nullptr;
      running = true;
      runner = std::this_thread::get_id();
    }
    f();
    f = nullptr;
    {
      std::lock_guard lock(mu);
      running = false;
    }
    cv.notify_all();
  }
};

// A context's shared state. Value nodes only carry a key and value and defer
// everything else to `cancel_node`, the nearest cancellable ancestor (or
// themselves for cancellable nodes); the background context has no node.
struct Context::Node : std::enable_shared_from_this<Context::Node> {
  std::shared_ptr<Node> parent;
  Node* cancel_node = nullptr;  // self, an ancestor kept alive by `parent`, or null

  // Value nodes.
  const void* key = nullptr;
  std::any value;

  // Cancellable nodes.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool is_done = false;
  Error err;
  std::optional<TimePoint> deadline;
  detail::TimerId timer = 0;
  std::vector<std::weak_ptr<Node>> children;
  std::vector<std::shared_ptr<Subscription::State>> subs;
  Node* registered_with = nullptr;  // the cancellable ancestor that lists us as a child

  ~Node() {
    if (timer != 0) detail::cancel_timer(timer);
    if (registered_with != nullptr) registered_with->forget_child();
  }

  // Called by a child as it ends: it, and any other child that has ended,
  // is expired here. Only that is asked: a sibling locked to compare it
  // could be let go last by this very call, and would end inside it,
  // waiting on the lock this call holds.
  void forget_child() {
    std::lock_guard lock(mu);
    std::erase_if(children, [](const std::weak_ptr<Node>& w) { return w.expired(); });
  }

  void cancel(const Error& why) {
    std::vector<std::weak_ptr<Node>> kids;
    std::vector<std::shared_ptr<Subscription::State>> to_run;
    detail::TimerId t = 0;
    {
      std::lock_guard lock(mu);
      if (is_done) return;
      is_done = true;
      err = why;
      kids.swap(children);
      to_run.swap(subs);
      t = timer;
      timer = 0;
    }
    cv.notify_all();
    if (t != 0) detail::cancel_timer(t);
    for (auto& w : kids) {
      if (auto k = w.lock()) k->cancel(why);
    }
    for (auto& s : to_run) s->fire();
  }
};

Context::Context() = default;

bool Context::done() const {
  Node* n = node_ ? node_->cancel_node : nullptr;
  if (n == nullptr) return false;
  std::lock_guard lock(n->mu);
  return n->is_done;
}

Error Context::err() const {
  Node* n = node_ ? node_->cancel_node : nullptr;
  if (n == nullptr) return Error();
  std::lock_guard lock(n->mu);
  return n->err;
}

std::optional<Context::TimePoint> Context::deadline() const {
  Node* n = node_ ? node_->cancel_node : nullptr;
  if (n == nullptr) return std::nullopt;
  return n->deadline;  // fixed at creation
}

bool Context::wait_for(std::chrono::nanoseconds d) const {
  Node* n = node_ ? node_->cancel_node : nullptr;
  if (n == nullptr) {
    if (d > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(d);
    return false;
  }
  std::unique_lock lock(n->mu);
  if (d <= std::chrono::nanoseconds::zero()) return n->is_done;
  auto until = saturating_from_now(d);
  return n->cv.wait_until(lock, until, [n] { return n->is_done; });
}

void Context::wait() const {
  Node* n = node_ ? node_->cancel_node : nullptr;
  if (n == nullptr) {
    // Never done, as a receive on Go's nil channel: block for good.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock lock(m);
    cv.wait(lock, [] { return false; });
    return;
  }
  std::unique_lock lock(n->mu);
  n->cv.wait(lock, [n] { return n->is_done; });
}

Context::Subscription Context::on_done(std::function<void()> fn) const {
  Subscription sub;
  Node* n = node_ ? node_->cancel_node : nullptr;
  if (n == nullptr || !fn) return sub;  // never done: nothing will ever run
  auto st = std::make_shared<Subscription::State>();
  st->fn = std::move(fn);
  {
    std::lock_guard lock(n->mu);
    if (!n->is_done) {
      st->owner = n->weak_from_this();
      n->subs.push_back(st);
      sub.state_ = std::move(st);
      return sub;
    }
  }
  st->fire();
  return sub;
}

Context::Subscription::Subscription(Subscription&& other) noexcept : state_(std::move(other.state_)) {}

Context::Subscription& Context::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    state_ = std::move(other.state_);
  }
  return *this;
}

Context::Subscription::~Subscription() { reset(); }

void Context::Subscription::reset() {
  auto st = std::move(state_);
  state_.reset();
  if (!st) return;
  if (auto owner = st->owner.lock()) {
    std::lock_guard lock(owner->mu);
    std::erase(owner->subs, st);
  }
  std::unique_lock lock(st->mu);
  st->removed = true;
  st->fn = nullptr;
  // A callback running on another thread finishes before we return; one
  // running on this thread is our caller, and waiting would deadlock.
  if (st->running && st->runner != std::this_thread::get_id()) {
    st->cv.wait(lock, [&] { return !st->running; });
  }
}

const std::any* Context::value(const void* key) const {
  for (Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
    if (n->key == key && n->value.has_value()) return &n->value;
  }
  return nullptr;
}

namespace {

// Builds a cancellable child of `parent`, already cancelled when the parent is.
std::shared_ptr<Context::Node> make_cancel_node(const Context& parent,
                                                std::optional<Context::TimePoint> deadline) {
  auto node = std::make_shared<Context::Node>();
  node->parent = parent.node();
  node->cancel_node = node.get();
  Context::Node* up = parent.node() ? parent.node()->cancel_node : nullptr;
  std::optional<Context::TimePoint> inherited = up ? up->deadline : std::nullopt;
  node->deadline = deadline;
  if (inherited && (!deadline || *inherited <= *deadline)) node->deadline = inherited;
  if (up != nullptr) {
    Error parent_err;
    {
      std::lock_guard lock(up->mu);
      if (up->is_done) {
        parent_err = up->err;
      } else {
        up->children.push_back(node);
        node->registered_with = up;
      }
    }
    if (parent_err) node->cancel(parent_err);
  }
  return node;
}

CancelFunc cancel_func(const std::shared_ptr<Context::Node>& node) {
  // Holds the node weakly: a cancel function kept after its context was
  // dropped does not keep the tree alive.
  return [w = std::weak_ptr<Context::Node>(node)] {
    if (auto n = w.lock()) n->cancel(context_canceled());
  };
}

}  // namespace

std::pair<Context, CancelFunc> with_cancel(const Context& parent) {
  auto node = make_cancel_node(parent, std::nullopt);
  auto cf = cancel_func(node);
  return {Context(std::move(node)), std::move(cf)};
}

std::pair<Context, CancelFunc> with_deadline(const Context& parent, Context::TimePoint deadline) {
  auto node = make_cancel_node(parent, deadline);
  auto cf = cancel_func(node);
  // An earlier inherited deadline already cancels this context through its parent.
  if (node->deadline == deadline) {
    if (deadline <= std::chrono::steady_clock::now()) {
      node->cancel(context_deadline_exceeded());
    } else if (deadline != Context::TimePoint::max()) {
      std::lock_guard lock(node->mu);
      if (!node->is_done) {
        node->timer = detail::schedule_timer(deadline, [w = std::weak_ptr<Context::Node>(node)] {
          if (auto n = w.lock()) n->cancel(context_deadline_exceeded());
        });
      }
    }
  }
  return {Context(std::move(node)), std::move(cf)};
}

std::pair<Context, CancelFunc> with_timeout(const Context& parent, std::chrono::nanoseconds timeout) {
  return with_deadline(parent, saturating_from_now(timeout));
}

Context with_value(const Context& parent, const void* key, std::any value) {
  auto node = std::make_shared<Context::Node>();
  node->parent = parent.node();
  node->cancel_node = parent.node() ? parent.node()->cancel_node : nullptr;
  node->key = key;
  node->value = std::move(value);
  return Context(std::move(node));
}

}  // namespace tv
