// Bound calls on their lanes, against loopback peers: one that never
// answers until told to, one that answers at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core.h"

namespace tv::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;  // bound on anything that must happen while the stall lasts

// A TCP peer on 127.0.0.1. A silent one holds every connection unanswered
// until answer_all(); an answering one replies "ok" and closes at once.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(bool silent) : silent_(silent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 512), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  ~LoopbackPeer() {
    stop_ = true;
    thread_.join();
    for (int fd : held_) ::close(fd);
    ::close(fd_);
  }
  int port() const { return port_; }
  int held() {
    std::lock_guard lock(mu_);
    return static_cast<int>(held_.size());
  }
  void answer_all() {
    std::lock_guard lock(mu_);
    silent_ = false;
    for (int fd : held_) answer(fd);
    held_.clear();
  }

 private:
  static void answer(int fd) {
    (void)!::send(fd, "ok", 2, MSG_NOSIGNAL);
    ::close(fd);
  }
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::lock_guard lock(mu_);
      if (silent_) {
        held_.push_back(c);
      } else {
        answer(c);
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  bool silent_;
  std::vector<int> held_;
  std::thread thread_;
};

// A request to the peer on `port`: its answer, or the failure.
CallResult fetch(int port, const std::string& tag) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return CallResult::failure("connect");
  }
  std::string got;
  char buf[16];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return got == "ok" ? CallResult::success("\"" + tag + "\"") : CallResult::failure("no answer");
}

struct Core {
  DesktopCore core{DesktopCore::Hooks{
      .wake = [] {},
      .deliver = [](const std::string&, const std::optional<std::string>&) {},
      .stop_loop = [] {},
      .spin_until = [](const std::function<bool()>&) {},
  }};
};

// The results of calls dispatched so far, each under its caller's index.
class Answers {
 public:
  std::function<void(CallResult)> slot(std::size_t i) {
    std::lock_guard lock(mu_);
    if (results_.size() <= i) results_.resize(i + 1);
    return [this, i](CallResult r) {
      std::lock_guard lock(mu_);
      results_[i] = std::move(r);
      ++done_;
      cv_.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return done_ >= n; });
  }
  std::vector<std::optional<CallResult>> results() {
    std::lock_guard lock(mu_);
    return results_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::optional<CallResult>> results_;
  std::size_t done_ = 0;
};

CallResult call_and_wait(DesktopCore& core, const std::string& name, CallArgs args = {}) {
  std::promise<CallResult> p;
  core.dispatch_call(name, std::move(args), [&](CallResult r) { p.set_value(std::move(r)); });
  auto f = p.get_future();
  if (f.wait_for(kWait) != std::future_status::ready) return CallResult::failure("still waiting");
  return f.get();
}

// 200 calls stall on a chat service that never answers. Meanwhile a local
// call answers, a call to another service answers, and once the chat
// service answers every stalled call gets its own answer.
TEST(CallLanes, AStalledServiceHoldsOnlyItsOwnLane) {
  // Declared so that the peers go first: a failed assertion must not leave
  // calls hanging on a peer while the core waits for them.
  Answers answers;
  Core c;
  LoopbackPeer chat(/*silent=*/true);
  LoopbackPeer drive(/*silent=*/false);
  Bindings& b = c.core.bindings();
  b.add("App", "GetChatBaseURL", [](const CallArgs&) { return CallResult::success("\"local\""); }, kLocalLane);
  b.add("App", "Chat", [&](const CallArgs& args) { return fetch(chat.port(), args.at(0)); }, "chat");
  b.add("App", "Drive", [&](const CallArgs& args) { return fetch(drive.port(), args.at(0)); }, "drive");
  ASSERT_TRUE(b.seal().ok());

  constexpr std::size_t kStalled = 200;
  for (std::size_t i = 0; i < kStalled; ++i) c.core.dispatch_call("App.Chat", {std::to_string(i)}, answers.slot(i));
  LaneLimits limits;
  // The chat lane is full: as many calls hang on the silent peer as the lane
  // runs at once, and no more.
  for (auto until = std::chrono::steady_clock::now() + kWait;
       chat.held() < static_cast<int>(limits.per_service) && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(chat.held(), static_cast<int>(limits.per_service));

  EXPECT_EQ(call_and_wait(c.core, "App.GetChatBaseURL").value, "\"local\"");
  for (int i = 0; i < 3; ++i) {
    CallResult r = call_and_wait(c.core, "App.Drive", {"d" + std::to_string(i)});
    EXPECT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, "\"d" + std::to_string(i) + "\"");
  }
  EXPECT_EQ(chat.held(), static_cast<int>(limits.per_service));  // still stalled throughout
  EXPECT_LE(c.core.lanes().threads("chat"), limits.per_service);

  chat.answer_all();
  ASSERT_TRUE(answers.wait_for(kStalled));
  auto results = answers.results();
  for (std::size_t i = 0; i < kStalled; ++i) {
    ASSERT_TRUE(results[i].has_value()) << i;
    EXPECT_TRUE(results[i]->ok) << i << ": " << results[i]->value;
    EXPECT_EQ(results[i]->value, "\"" + std::to_string(i) + "\"");
  }
}

// Operations registered without a lane share one; a lane that no call used
// has no threads; a lane refuses work once the core shut down.
TEST(CallLanes, UnnamedLaneIsSharedAndShutdownRefusesCalls) {
  Core c;
  Bindings& b = c.core.bindings();
  b.add("App", "Plain", [](const CallArgs&) { return CallResult::success("1"); });
  ASSERT_TRUE(b.seal().ok());
  EXPECT_EQ(call_and_wait(c.core, "App.Plain").value, "1");
  EXPECT_EQ(c.core.lanes().threads(kSharedLane), 1u);
  EXPECT_EQ(c.core.lanes().threads(kLocalLane), 0u);
  c.core.finish(nullptr);
  CallResult late = call_and_wait(c.core, "App.Plain");
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.value, "the application is shutting down");
}

}  // namespace
}  // namespace tv::platform
