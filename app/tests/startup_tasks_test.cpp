/*
 * Drives the startup watchdog and the token wait through scripted hooks on a fake clock, and
 * checks what they ask of the realtime layer. FakeRealtime hands each task a set of hooks that
 * read its token and socket state and that record every connect, restart and chat reset as a
 * string. Its wait helpers block on a condition variable until the task thread has read the token,
 * or checked the socket, a given number of times. The threaded tests alternate that wait with the
 * clock's wait for a sleeper, so the clock only moves while the task is asleep.
 */
#include "app/realtime/startup_tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/text/log.h"

namespace tv::app {
namespace {

using namespace std::chrono_literals;

// A scripted session and socket slot that records what the tasks asked for.
class FakeRealtime {
 public:
  // The hooks capture this, so the fake must outlive every task holding them. Token reads and
  // socket checks are counted and wake the waiters; the connecting check is neither counted nor
  // recorded.
  RealtimeHooks hooks() {
    return RealtimeHooks{
        [this] {
          std::lock_guard lock(mu_);
          ++tokenReads_;
          cv_.notify_all();
          return token_;
        },
        [this] {
          std::lock_guard lock(mu_);
          ++socketChecks_;
          cv_.notify_all();
          return hasSocket_;
        },
        [this] {
          std::lock_guard lock(mu_);
          return connecting_;
        },
        [this](std::string_view source) { record("connect:" + std::string(source)); },
        [this](std::string_view reason) { record("restart:" + std::string(reason)); },
        [this] { record("reset-chat"); },
    };
  }
  void setToken(std::string t) {
    std::lock_guard lock(mu_);
    token_ = std::move(t);
  }
  void setSocket(bool has, bool connecting = false) {
    std::lock_guard lock(mu_);
    hasSocket_ = has;
    connecting_ = connecting;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  int tokenReads() const {
    std::lock_guard lock(mu_);
    return tokenReads_;
  }
  // Waits (bounded) until the socket slot was checked `n` times in all.
  bool waitSocketChecks(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return socketChecks_ >= n; });
  }
  bool waitTokenReads(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return tokenReads_ >= n; });
  }

 private:
  // Locked, since the task thread records while the test reads calls().
  void record(std::string c) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(c));
    cv_.notify_all();
  }
  // Mutable so that the const getters can lock it.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string token_;
  bool hasSocket_ = false;
  bool connecting_ = false;
  int tokenReads_ = 0;
  int socketChecks_ = 0;
  std::vector<std::string> calls_;
};

// One watchdog pass after a pause, on a fake clock: which pauses count as a
// suspend, and when a missing socket is reopened.
TEST(Watchdog, PassTable) {
  // The gap is the suspended time plus the time that ran, and a restart needs more than 45000 ms:
  // 43001 + 2000 = 45001 restarts, while 43000 + 2000 = 45000 does not. With a token, a missing
  // socket that is not being dialled is reopened, after any restart; without a token the pass does
  // neither and logs no gap.
  struct Case {
    std::string name;
    Duration suspended;  // boot time moved while the monotonic clock stood still
    Duration ran;        // time that passed normally
    std::string token;
    bool hasSocket;
    bool connecting;
    std::vector<std::string> want;
    std::string logLine;  // "" = no gap line
  };
  const std::vector<Case> cases = {
      {"45001 ms gap restarts once", 43001ms, 2000ms, "tok", true, false, {"restart:timer_gap"},
       "[online-ws] watchdog detected suspended timer gap_ms=45001"},
      {"exactly 45000 ms does not", 43000ms, 2000ms, "tok", true, false, {}, ""},
      {"a normal pass", 0ms, 2000ms, "tok", true, false, {}, ""},
      {"a long pause without suspend still counts", 0ms, 60000ms, "tok", true, false, {"restart:timer_gap"},
       "[online-ws] watchdog detected suspended timer gap_ms=60000"},
      {"gap and missing socket", 50000ms, 0ms, "tok", false, false,
       {"restart:timer_gap", "connect:startup_watchdog_nil_socket"},
       "[online-ws] watchdog detected suspended timer gap_ms=50000"},
      {"missing socket reopened", 0ms, 2000ms, "tok", false, false, {"connect:startup_watchdog_nil_socket"}, ""},
      {"dial in progress left alone", 0ms, 2000ms, "tok", false, true, {}, ""},
      {"signed out: no restart", 50000ms, 0ms, "", true, false, {}, ""},
      {"signed out: no socket opened", 0ms, 2000ms, "", false, false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    FakeRealtime rt;
    rt.setToken(c.token);
    rt.setSocket(c.hasSocket, c.connecting);
    text::LogCapture log;
    // A 2 s step and a 45 s limit; begin marks the point the first pass measures from.
    Watchdog w(clock, 2s, 45s, rt.hooks());
    w.begin();
    clock.suspend(c.suspended);
    clock.advance(c.ran);
    w.pass();
    EXPECT_EQ(rt.calls(), c.want);
    if (c.logLine.empty()) {
      EXPECT_FALSE(log.contains("watchdog detected"));
    } else {
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.logLine});
    }
  }
}

TEST(Watchdog, GapIsMeasuredFromThePreviousPass) {
  FakeClock clock;
  FakeRealtime rt;
  rt.setToken("tok");
  rt.setSocket(true);
  Watchdog w(clock, 2s, 45s, rt.hooks());
  w.begin();
  clock.advance(30s);
  w.pass();
  clock.advance(30s);  // 60 s since start, 30 s since the last pass
  w.pass();
  // Two 30 s gaps, each under the limit, restart nothing.
  EXPECT_TRUE(rt.calls().empty());
}

// The task itself: passes every step, sees a suspend that happened while it
// slept, and ends when its context does.
TEST(Watchdog, RunLoopOnFakeClock) {
  FakeClock clock;
  FakeRealtime rt;
  rt.setToken("tok");
  rt.setSocket(true);
  auto [ctx, cancel] = with_cancel(Context());
  std::thread task([&, c = ctx] { Watchdog(clock, 2s, 45s, rt.hooks()).run(c); });

  ASSERT_TRUE(rt.waitSocketChecks(1));  // the first pass runs at once
  // Waits until the task sleeps again, so the clock moves only after the pass is done and the next
  // step has begun.
  clock.wait_for_sleepers(1);
  clock.suspend(43000ms);
  clock.advance(2s);  // 45,000 ms since the first pass: not a suspend
  ASSERT_TRUE(rt.waitSocketChecks(2));
  clock.wait_for_sleepers(1);
  EXPECT_TRUE(rt.calls().empty());

  clock.suspend(43001ms);
  clock.advance(2s);  // 45,001 ms
  ASSERT_TRUE(rt.waitSocketChecks(3));
  clock.wait_for_sleepers(1);
  EXPECT_EQ(rt.calls(), std::vector<std::string>{"restart:timer_gap"});

  clock.advance(2s);  // an ordinary pass afterwards restarts nothing
  ASSERT_TRUE(rt.waitSocketChecks(4));
  clock.wait_for_sleepers(1);
  EXPECT_EQ(rt.calls(), std::vector<std::string>{"restart:timer_gap"});

  // Cancelling the context ends run, which lets the thread be joined.
  cancel();
  task.join();
}

// One token read at start, then one per second; the task ends by itself once a read finds a token.
TEST(TokenWait, PollsEachStepThenConnectsOnce) {
  FakeClock clock;
  FakeRealtime rt;
  auto [ctx, cancel] = with_cancel(Context());
  std::atomic<bool> ended{false};
  std::thread task([&, c = ctx] {
    runTokenWait(c, clock, 1s, rt.hooks());
    ended = true;
  });

  ASSERT_TRUE(rt.waitTokenReads(1));
  clock.wait_for_sleepers(1);
  clock.advance(999ms);  // not yet a second: no new poll
  EXPECT_EQ(rt.tokenReads(), 1);
  clock.advance(1ms);
  ASSERT_TRUE(rt.waitTokenReads(2));
  clock.wait_for_sleepers(1);
  EXPECT_TRUE(rt.calls().empty());

  // The third read, one second later, finds the token: the chat is reset before the connect, and
  // the task returns without being cancelled.
  rt.setToken("tok");  // signed in
  clock.advance(1s);
  task.join();
  EXPECT_TRUE(ended);
  EXPECT_EQ(rt.tokenReads(), 3);
  EXPECT_EQ(rt.calls(), (std::vector<std::string>{"reset-chat", "connect:startup_token_valid"}));
  // Cancelled only after the join, so it cannot be what ended the task.
  cancel();
}

// With a token at the first read, the call returns at once on the calling thread, with a context
// that is never cancelled.
TEST(TokenWait, TokenAtStartConnectsWithoutWaiting) {
  FakeClock clock;
  FakeRealtime rt;
  rt.setToken("tok");
  runTokenWait(Context(), clock, 1s, rt.hooks());
  EXPECT_EQ(rt.calls(), (std::vector<std::string>{"reset-chat", "connect:startup_token_valid"}));
}

// A cancel during the first sleep ends the wait after that single read, and nothing is connected.
TEST(TokenWait, CancelEndsTheWaitWithoutConnecting) {
  FakeClock clock;
  FakeRealtime rt;
  auto [ctx, cancel] = with_cancel(Context());
  std::thread task([&, c = ctx] { runTokenWait(c, clock, 1s, rt.hooks()); });
  ASSERT_TRUE(rt.waitTokenReads(1));
  clock.wait_for_sleepers(1);
  cancel();
  task.join();
  EXPECT_TRUE(rt.calls().empty());
  EXPECT_EQ(rt.tokenReads(), 1);
}

}  // namespace
}  // namespace tv::app
