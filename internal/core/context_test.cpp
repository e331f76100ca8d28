/*
 * Tests for the context tree built in context.cpp: the background context, cancellation flowing
 * from a cancellable node down to its descendants (value nodes only forward to their nearest
 * cancellable ancestor), deadlines fired from the shared timer thread, and on_done subscriptions
 * with their unregistration races. Several tests start threads, and kBound turns a hang into a
 * failed wait instead of a stuck run. thread_count reads /proc, so the thread-count test needs
 * Linux.
 */
#include "internal/core/context.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tv {
namespace {

using namespace std::chrono_literals;

// Long enough that a healthy run never hits it, short enough that a hang fails.
constexpr auto kBound = 10s;

// Counts the entries of /proc/self/task, one per thread of this process, skipping "." and "..".
// Returns 0 when the directory cannot be opened.
int thread_count() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

TEST(Context, BackgroundIsNeverDone) {
  Context bg = Context::background();
  EXPECT_FALSE(bg.done());
  EXPECT_FALSE(bg.err());
  EXPECT_FALSE(bg.deadline());
  // The background context has no node, so wait_for sleeps the full 1ms and returns false.
  EXPECT_FALSE(bg.wait_for(1ms));
  static const int key = 0;
  EXPECT_EQ(bg.value(&key), nullptr);
  bool ran = false;
  // With no cancel node, on_done stores nothing and returns an empty subscription.
  auto sub = bg.on_done([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST(Context, CancelIsIdempotentAndReportsCanceled) {
  auto [ctx, cancel] = with_cancel(Context());
  EXPECT_FALSE(ctx.done());
  EXPECT_FALSE(ctx.err());
  cancel();
  cancel();
  EXPECT_TRUE(ctx.done());
  // A zero wait only reads is_done, and wait() returns at once because the context is already
  // done.
  EXPECT_TRUE(ctx.wait_for(0ns));
  ctx.wait();
  EXPECT_TRUE(ctx.err().is(context_canceled()));
  EXPECT_EQ(ctx.err().message(), "context canceled");
  EXPECT_EQ(context_deadline_exceeded().message(), "context deadline exceeded");
}

TEST(Context, CancellationFlowsDownNeverUp) {
  static const int key = 0;
  auto [parent, cancel_parent] = with_cancel(Context());
  // valued has no cancel state of its own: its cancel_node is parent's node, so it follows parent
  // and not child.
  Context valued = with_value(parent, &key, 7);
  auto [child, cancel_child] = with_cancel(valued);
  auto [grandchild, cancel_grandchild] = with_cancel(child);
  auto [sibling, cancel_sibling] = with_cancel(parent);

  // cancel walks only down the children lists, reaching grandchild but never parent or sibling.
  cancel_child();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  EXPECT_FALSE(parent.done());
  EXPECT_FALSE(valued.done());
  EXPECT_FALSE(sibling.done());

  cancel_parent();
  EXPECT_TRUE(parent.done());
  EXPECT_TRUE(valued.done());
  EXPECT_TRUE(sibling.done());
  EXPECT_TRUE(sibling.err().is(context_canceled()));
}

TEST(Context, ChildOfDoneParentIsBornDone) {
  auto [parent, cancel] = with_cancel(Context());
  cancel();
  // make_cancel_node finds the parent already done and cancels the new node with the parent's
  // error instead of registering it as a child.
  auto [child, c2] = with_cancel(parent);
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(child.err().is(context_canceled()));
  // The node is already done, so with_deadline arms no timer and the error stays context_canceled.
  auto [timed, c3] = with_timeout(parent, 1h);
  EXPECT_TRUE(timed.done());
  EXPECT_TRUE(timed.err().is(context_canceled()));
}

TEST(Context, DeadlineCancelsByItself) {
  auto [ctx, cancel] = with_timeout(Context(), 20ms);
  ASSERT_TRUE(ctx.deadline());
  EXPECT_TRUE(ctx.wait_for(kBound));
  EXPECT_TRUE(ctx.err().is(context_deadline_exceeded()));
  EXPECT_GE(std::chrono::steady_clock::now(), *ctx.deadline());
  // cancel returns early on is_done, so the first error is kept.
  cancel();  // after the deadline: the error stays
  EXPECT_TRUE(ctx.err().is(context_deadline_exceeded()));
}

TEST(Context, PastDeadlineIsDoneAtOnce) {
  // A deadline at or before now cancels at once, without a timer.
  auto [ctx, cancel] = with_deadline(Context(), std::chrono::steady_clock::now() - 1s);
  EXPECT_TRUE(ctx.done());
  EXPECT_TRUE(ctx.err().is(context_deadline_exceeded()));
}

TEST(Context, CancelBeforeDeadlineReportsCanceled) {
  auto [ctx, cancel] = with_timeout(Context(), 1h);
  cancel();
  EXPECT_TRUE(ctx.err().is(context_canceled()));
  EXPECT_FALSE(ctx.err().is(context_deadline_exceeded()));
}

TEST(Context, ParentDeadlineReachesChildren) {
  auto [parent, cp] = with_timeout(Context(), 20ms);
  auto [child, cc] = with_cancel(parent);
  // The parent's 20ms deadline is earlier, so later takes it and arms no timer of its own; only
  // the parent's cancel reaches it.
  auto [later, cl] = with_timeout(parent, 1h);
  EXPECT_TRUE(child.wait_for(kBound));
  EXPECT_TRUE(later.wait_for(kBound));
  EXPECT_TRUE(child.err().is(context_deadline_exceeded()));
  EXPECT_TRUE(later.err().is(context_deadline_exceeded()));
}

TEST(Context, DeadlineIsTheEarliestInTheChain) {
  auto now = std::chrono::steady_clock::now();
  auto [parent, cp] = with_deadline(Context(), now + 1h);
  auto [earlier, ce] = with_deadline(parent, now + 1min);
  auto [later, cl] = with_deadline(parent, now + 2h);
  auto [plain, cpl] = with_cancel(parent);
  static const int key = 0;
  Context valued = with_value(earlier, &key, 1);
  // earlier: inherited now+1h is not <= now+1min, so it keeps now+1min; later: now+1h <= now+2h,
  // so it inherits now+1h; plain has no deadline of its own and inherits now+1h; valued reads
  // earlier's node.
  EXPECT_EQ(*earlier.deadline(), now + 1min);
  EXPECT_EQ(*later.deadline(), now + 1h);
  EXPECT_EQ(*plain.deadline(), now + 1h);
  EXPECT_EQ(*valued.deadline(), now + 1min);
}

TEST(Context, HugeTimeoutDoesNotOverflowIntoThePast) {
  // saturating_from_now finds nanoseconds::max >= the room left before time_point::max and returns
  // max; with_deadline arms no timer for max.
  auto [ctx, cancel] = with_timeout(Context(), std::chrono::nanoseconds::max());
  EXPECT_FALSE(ctx.done());
  EXPECT_FALSE(ctx.wait_for(1ms));
  EXPECT_FALSE(ctx.done());
}

TEST(Context, ValuesShadowAndPassThroughCancelNodes) {
  static const int k1 = 0, k2 = 0, missing = 0;
  Context a = with_value(Context(), &k1, std::string("outer"));
  auto [b, cancel] = with_cancel(a);
  Context c = with_value(b, &k2, 42);
  Context d = with_value(c, &k1, std::string("inner"));

  // Lookups walk from the node up through parent links, so the nearest k1 wins and keys set below
  // a context are invisible to it.
  ASSERT_NE(c.value(&k1), nullptr);
  EXPECT_EQ(std::any_cast<std::string>(*c.value(&k1)), "outer");
  EXPECT_EQ(std::any_cast<std::string>(*d.value(&k1)), "inner");
  EXPECT_EQ(std::any_cast<int>(*d.value(&k2)), 42);
  EXPECT_EQ(b.value(&k2), nullptr);
  EXPECT_EQ(d.value(&missing), nullptr);
  // Cancel nodes also carry a null key, but their value is empty, and the has_value check skips
  // them.
  EXPECT_EQ(d.value(nullptr), nullptr);
}

TEST(Context, OnDoneRunsOnceOnCancelAndAtOnceWhenAlreadyDone) {
  auto [ctx, cancel] = with_cancel(Context());
  int runs = 0;
  auto sub = ctx.on_done([&] { ++runs; });
  EXPECT_EQ(runs, 0);
  cancel();
  cancel();
  // The second cancel returns early, and fire had already moved fn out, so the count stays 1.
  EXPECT_EQ(runs, 1);

  int late = 0;
  // The context is already done, so on_done fires the callback on this thread before returning.
  auto sub2 = ctx.on_done([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(Context, OnDoneThroughValueNodeAndParent) {
  static const int key = 0;
  auto [parent, cancel] = with_cancel(Context());
  // leaf resolves through two value nodes to child's cancel node, which is registered as a child
  // of parent's node.
  auto [child, cc] = with_cancel(with_value(parent, &key, 1));
  Context leaf = with_value(child, &key, 2);
  int runs = 0;
  auto sub = leaf.on_done([&] { ++runs; });
  cancel();
  EXPECT_EQ(runs, 1);
}

TEST(Context, ResetSubscriptionNeverRuns) {
  auto [ctx, cancel] = with_cancel(Context());
  int runs = 0;
  {
    auto sub = ctx.on_done([&] { ++runs; });
  }
  auto sub2 = ctx.on_done([&] { ++runs; });
  sub2.reset();
  Context::Subscription moved_from = ctx.on_done([&] { ++runs; });
  Context::Subscription target = std::move(moved_from);
  // Move-assignment resets the target first, which removes its state from the node's subs.
  target = Context::Subscription();  // move-assigning over it unsubscribes
  cancel();
  EXPECT_EQ(runs, 0);
}

TEST(Context, ResetFromInsideTheCallbackDoesNotDeadlock) {
  auto [ctx, cancel] = with_cancel(Context());
  Context::Subscription sub;
  int runs = 0;
  sub = ctx.on_done([&] {
    ++runs;
    // runner is this thread, so reset skips the wait that would otherwise deadlock. cancel
    // released the node lock before firing, so erasing from subs can take it.
    sub.reset();
  });
  cancel();
  EXPECT_EQ(runs, 1);
}

TEST(Context, SubscriptionDestructorWaitsForARunningCallback) {
  auto [ctx, cancel] = with_cancel(Context());
  std::atomic<bool> entered{false}, release{false}, finished{false};
  auto sub = std::make_unique<Context::Subscription>(ctx.on_done([&] {
    entered = true;
    while (!release) std::this_thread::yield();
    finished = true;
  }));
  // The canceller thread runs the callback and stays inside it until release is set.
  std::thread canceller([c = cancel] { c(); });
  while (!entered) std::this_thread::yield();
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    // reset sees running set by another thread and waits on the state's cv until fire clears it.
    sub.reset();
    // The callback must be over by the time the subscription is gone.
    EXPECT_TRUE(finished);
    destroyed = true;
  });
  std::this_thread::sleep_for(20ms);  // give a faulty destructor the chance to return early
  EXPECT_FALSE(destroyed);
  release = true;
  destroyer.join();
  canceller.join();
  EXPECT_TRUE(destroyed);
}

TEST(Context, ConcurrentCancelsRunEachCallbackOnce) {
  for (int round = 0; round < 50; ++round) {
    auto [parent, cancel_parent] = with_cancel(Context());
    // Parent cancels, the child cancel and the 1ms timer race. Only the first cancel per node
    // finds is_done false and swaps subs out, so runs ends at exactly 2.
    auto [child, cancel_child] = with_timeout(parent, 1ms);
    std::atomic<int> runs{0};
    auto s1 = child.on_done([&] { ++runs; });
    auto s2 = parent.on_done([&] { ++runs; });
    std::vector<std::thread> ts;
    ts.emplace_back([c = cancel_parent] { c(); });
    ts.emplace_back([c = cancel_child] { c(); });
    ts.emplace_back([c = cancel_parent] { c(); });
    for (auto& t : ts) t.join();
    EXPECT_TRUE(child.wait_for(kBound));
    EXPECT_EQ(runs, 2);
  }
}

// Children of one parent made and dropped on many threads at once, each
// dropped by whichever thread lets go of it last: a child that ends while
// its parent forgets another must not wait on the parent it is leaving.
TEST(Context, ChildrenEndingOnManyThreadsAtOnce) {
  auto [parent, cancel_parent] = with_cancel(Context());
  std::mutex mu;
  std::vector<Context> shared(16);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 20000; ++i) {
        // The cancel function is dropped at once. It holds the node weakly, so the child lives
        // only as long as the Contexts that hold it.
        Context child = with_cancel(parent).first;
        {
          std::lock_guard lock(mu);
          // Slots (i*7+t)%16 overlap across threads, so the last holder of a child is often
          // another thread. Its ~Node then calls forget_child on the parent.
          std::swap(shared[(i * 7 + t) % shared.size()], child);
        }
        // `child` now holds the one it swapped out, dropped here.
      }
    });
  }
  for (auto& th : ts) th.join();
  EXPECT_FALSE(parent.done());
}

TEST(Context, WaitersWakeOnCancelFromAnotherThread) {
  auto [ctx, cancel] = with_cancel(Context());
  std::vector<std::thread> waiters;
  std::atomic<int> woke{0};
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, c = ctx] {
      c.wait();
      ++woke;
    });
  }
  cancel();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke, 4);
}

TEST(Context, ManyDeadlinesShareOneTimerThread) {
  { auto warm = with_timeout(Context(), 1h); }  // the timer thread exists from here on
  int before = thread_count();
  std::vector<std::pair<Context, CancelFunc>> many;
  // Timeouts cycle through 1 to 30ms (i % 30), all queued on the one shared timer thread.
  for (int i = 0; i < 500; ++i) many.push_back(with_timeout(Context(), std::chrono::milliseconds(1 + i % 30)));
  EXPECT_EQ(thread_count(), before);
  for (auto& [c, cancel] : many) EXPECT_TRUE(c.wait_for(kBound));
  for (auto& [c, cancel] : many) EXPECT_TRUE(c.err().is(context_deadline_exceeded()));
}

TEST(Context, CancelFuncOutlivingItsContextIsHarmless) {
  CancelFunc cancel;
  {
    auto pair = with_timeout(Context(), 1ms);
    cancel = pair.second;
  }
  // The node is gone, so the weak_ptr fails to lock and the call does nothing.
  cancel();
  // A dropped child does not keep firing into its parent either.
  auto [parent, cp] = with_cancel(Context());
  for (int i = 0; i < 100; ++i) {
    // Each dropped child is erased from parent's children by forget_child, and cancel skips any
    // entry whose weak_ptr has expired.
    auto child = with_cancel(parent);
    (void)child;
  }
  cp();
  EXPECT_TRUE(parent.done());
}

}  // namespace
}  // namespace tv
