#pragma once
// A cancellable context in the manner of Go's context package: cancellation
// flows from parent to children, a deadline cancels by itself, and values ride
// along. Contexts are cheap handles to shared state and safe to use from any
// thread.
#include <any>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "internal/core/error.h"

namespace tv {

// The errors a done context reports; compare with Error::is.
const Error& context_canceled();           // "context canceled"
const Error& context_deadline_exceeded();  // "context deadline exceeded"

class Context {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // A context that is never done (Go's context.Background()).
  Context();
  static Context background() { return Context(); }

  bool done() const;
  // Empty until done; then context_canceled() or context_deadline_exceeded(),
  // or the cause given to cancel.
  Error err() const;
  std::optional<TimePoint> deadline() const;

  // Blocks until done or until `d` passed; returns done().
  bool wait_for(std::chrono::nanoseconds d) const;
  void wait() const;

  // Runs `fn` once when the context becomes done (at once, on this thread,
  // when it already is; otherwise on the thread that cancels, which for a
  // deadline is the shared timer thread: keep `fn` short and non-blocking). The returned
  // subscription unregisters `fn` when destroyed or reset; it never runs `fn`
  // after its destructor returned.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept;
    Subscription& operator=(Subscription&&) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();
    void reset();

   private:
    friend class Context;
    struct State;
    std::shared_ptr<State> state_;
  };
  [[nodiscard]] Subscription on_done(std::function<void()> fn) const;

  // The value stored under `key` by with_value here or in an ancestor.
  const std::any* value(const void* key) const;

  struct Node;  // implementation detail
  explicit Context(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  const std::shared_ptr<Node>& node() const { return node_; }

 private:
  std::shared_ptr<Node> node_;
};

// Cancels the context it belongs to (idempotent; safe from any thread).
using CancelFunc = std::function<void()>;

std::pair<Context, CancelFunc> with_cancel(const Context& parent);
std::pair<Context, CancelFunc> with_deadline(const Context& parent, Context::TimePoint deadline);
std::pair<Context, CancelFunc> with_timeout(const Context& parent, std::chrono::nanoseconds timeout);
Context with_value(const Context& parent, const void* key, std::any value);

}  // namespace tv
