#include "platform/system/single_instance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/system/memory_single_instance.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWait = 5s;  // upper bound for anything that should happen at once

// Collects delivered launches; waits are bounded.
class Sink {
 public:
  LaunchHandler handler() {
    return [this](Launch l) {
      std::lock_guard lock(mu_);
      got_.push_back(std::move(l));
      cv_.notify_all();
    };
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return got_.size() >= n; });
  }
  std::vector<Launch> got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Launch> got_;
};

class UnixSingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tv-si-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { fs::remove_all(root_); }

  UnixInstanceOptions options() {
    UnixInstanceOptions o;
    o.runtime_dir = root_ / "Tromvale";
    o.id = "tromvale-oauth";
    o.forward_timeout = 3s;
    o.read_timeout = 2s;
    return o;
  }
  fs::path socket_path() { return root_ / "Tromvale" / "tromvale-oauth.sock"; }

  // Speaks to the running instance by hand: sends `bytes` and reports whether
  // it answered with its accept byte before closing.
  bool send_raw(const std::string& bytes) {
    int fd = connect_raw();
    if (fd < 0) return false;
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c = 0;
    ssize_t r = ::recv(fd, &c, 1, 0);
    ::close(fd);
    return r == 1 && c == 'A';
  }
  int connect_raw() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path().c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  fs::path root_;
};

const Launch kFirst{{"/opt/tromvale/tromvale"}, "/home/u"};
const Launch kLink{{"/opt/tromvale/tromvale", "tromvale://meet/abc?meeting_id=7", ""}, "/home/u/Downloads"};

TEST_F(UnixSingleInstanceTest, SecondLaunchIsForwardedAndDeliveredOnce) {
  Sink sink;
  auto first = make_unix_single_instance(options());
  auto r1 = first->claim(kFirst, sink.handler());
  ASSERT_FALSE(r1.error) << r1.error.message();
  EXPECT_EQ(r1.role, InstanceRole::primary);

  // The channel lives in a folder closed to everyone else.
  EXPECT_EQ(fs::status(root_ / "Tromvale").permissions() & fs::perms::all, fs::perms::owner_all);

  auto second = make_unix_single_instance(options());
  Sink unused;
  auto r2 = second->claim(kLink, unused.handler());
  ASSERT_FALSE(r2.error) << r2.error.message();
  EXPECT_EQ(r2.role, InstanceRole::secondary);

  ASSERT_TRUE(sink.wait_for(1));
  first->close();  // delivers whatever was accepted, then stops
  auto got = sink.got();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, kLink.args);
  EXPECT_EQ(got[0].working_dir, kLink.working_dir);
  EXPECT_TRUE(unused.got().empty());
  EXPECT_FALSE(fs::exists(socket_path()));
}

TEST_F(UnixSingleInstanceTest, LaunchesArriveInOrderWhileTheHandlerIsBusy) {
  // The handler blocks on its first launch; later launches must still be
  // accepted (the listener does not wait for the handler) and then arrive in
  // order.
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> order;
  auto first = make_unix_single_instance(options());
  ASSERT_FALSE(first->claim(kFirst, [&](Launch l) {
                      std::unique_lock lock(mu);
                      order.push_back(l.args.at(1));
                      cv.notify_all();
                      cv.wait_for(lock, kWait, [&] { return release; });
                    }).error);
  for (int i = 0; i < 4; ++i) {
    auto other = make_unix_single_instance(options());
    auto r = other->claim({{"tromvale", "tromvale://meet/" + std::to_string(i)}, "/"}, {});
    ASSERT_FALSE(r.error) << i << ": " << r.error.message();
    ASSERT_EQ(r.role, InstanceRole::secondary);
  }
  {
    std::unique_lock lock(mu);
    release = true;
    cv.notify_all();
  }
  first->close();
  ASSERT_EQ(order.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(order[i], "tromvale://meet/" + std::to_string(i));
}

TEST_F(UnixSingleInstanceTest, LaunchesGoToTheCallersQueueWhenGiven) {
  std::vector<std::function<void()>> queue;
  std::mutex mu;
  std::condition_variable cv;
  auto o = options();
  o.post = [&](std::function<void()> fn) {
    std::lock_guard lock(mu);
    queue.push_back(std::move(fn));
    cv.notify_all();
  };
  std::vector<Launch> got;
  auto first = make_unix_single_instance(o);
  ASSERT_FALSE(first->claim(kFirst, [&](Launch l) { got.push_back(std::move(l)); }).error);
  ASSERT_EQ(make_unix_single_instance(options())->claim(kLink, {}).role, InstanceRole::secondary);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return !queue.empty(); }));
  }
  EXPECT_TRUE(got.empty());  // nothing runs until the caller runs its queue
  queue.front()();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, kLink.args);
}

std::string with_length(std::string body) {
  std::string out = "TVL1";
  uint32_t n = static_cast<uint32_t>(body.size());
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(n >> s));
  return out + body;
}

std::string u32(uint32_t n) {
  std::string out;
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>(n >> s));
  return out;
}

// Launches started together: exactly one becomes the running instance and
// every other one is delivered to it, none lost.
TEST_F(UnixSingleInstanceTest, SimultaneousLaunchesElectOnePrimary) {
  constexpr int kLaunches = 6;
  Sink sink;
  std::vector<std::unique_ptr<SingleInstance>> instances;
  for (int i = 0; i < kLaunches; ++i) instances.push_back(make_unix_single_instance(options()));
  std::vector<ClaimResult> results(kLaunches);
  std::vector<std::thread> threads;
  for (int i = 0; i < kLaunches; ++i) {
    threads.emplace_back([&, i] {
      results[i] = instances[i]->claim({{"tromvale", "tromvale://meet/" + std::to_string(i)}, "/"},
                                       sink.handler());
    });
  }
  for (auto& t : threads) t.join();
  int primaries = 0;
  for (const auto& r : results) {
    EXPECT_FALSE(r.error) << r.error.message();
    if (r.role == InstanceRole::primary) ++primaries;
  }
  EXPECT_EQ(primaries, 1);
  ASSERT_TRUE(sink.wait_for(kLaunches - 1));
  for (auto& inst : instances) inst->close();
  EXPECT_EQ(sink.got().size(), static_cast<std::size_t>(kLaunches - 1));
}

TEST_F(UnixSingleInstanceTest, MalformedAndOversizedMessagesAreRefused) {
  Sink sink;
  auto first = make_unix_single_instance(options());
  ASSERT_FALSE(first->claim(kFirst, sink.handler()).error);

  const std::string valid = encode_launch_message(kLink);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"wrong magic", "XXXX" + valid.substr(4)},
      {"declared length over the limit", "TVL1" + u32(kMaxLaunchMessageBytes) + std::string(64, 'a')},
      {"truncated body then close", valid.substr(0, valid.size() - 3)},
      {"trailing bytes after the message", valid + "X"},
      {"argument count beyond the body", with_length(u32(1) + "/" + u32(3) + u32(1) + "a")},
      {"argument count over the limit", with_length(u32(0) + u32(kMaxLaunchArgs + 1))},
      {"string length beyond the body", with_length(u32(100) + "/")},
      {"empty connection", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(send_raw(c.bytes));
  }
  // The listener is still there, and only the valid launch was delivered.
  EXPECT_TRUE(send_raw(valid));
  ASSERT_TRUE(sink.wait_for(1));
  first->close();
  ASSERT_EQ(sink.got().size(), 1u);
  EXPECT_EQ(sink.got()[0].args, kLink.args);
}

TEST_F(UnixSingleInstanceTest, ASilentPeerDoesNotBlockOthers) {
  Sink sink;
  auto first = make_unix_single_instance(options());
  ASSERT_FALSE(first->claim(kFirst, sink.handler()).error);
  int silent = connect_raw();
  ASSERT_GE(silent, 0);
  auto r = make_unix_single_instance(options())->claim(kLink, {});
  EXPECT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.role, InstanceRole::secondary);
  EXPECT_TRUE(sink.wait_for(1));
  ::close(silent);
}

TEST_F(UnixSingleInstanceTest, PeersOfAnotherUserAreRefused) {
  // The running instance accepts only the user id it is given; here it is
  // not ours, so our own launch counts as a foreign peer.
  Sink sink;
  auto o = options();
  o.allowed_uid = static_cast<long>(geteuid()) + 1;
  auto first = make_unix_single_instance(o);
  ASSERT_FALSE(first->claim(kFirst, sink.handler()).error);
  auto r = make_unix_single_instance(options())->claim(kLink, {});
  EXPECT_TRUE(r.error);
  EXPECT_FALSE(send_raw(encode_launch_message(kLink)));
  first->close();
  EXPECT_TRUE(sink.got().empty());
}

TEST_F(UnixSingleInstanceTest, LaunchTooLargeToForwardIsAnError) {
  Sink sink;
  auto first = make_unix_single_instance(options());
  ASSERT_FALSE(first->claim(kFirst, sink.handler()).error);
  Launch huge{{"tromvale", std::string(kMaxLaunchMessageBytes, 'x')}, "/"};
  auto r = make_unix_single_instance(options())->claim(huge, {});
  EXPECT_TRUE(r.error);
  first->close();
  EXPECT_TRUE(sink.got().empty());
}

TEST_F(UnixSingleInstanceTest, InvalidIdsAreRefused) {
  for (const char* id : {"", "../x", "a/b", ".hidden", "sp ace"}) {
    SCOPED_TRACE(id);
    auto o = options();
    o.id = id;
    EXPECT_TRUE(make_unix_single_instance(o)->claim(kFirst, {}).error);
  }
}

// A first instance in another process that dies without cleaning up leaves
// its socket file behind; the next launch must take over instead of trying
// to forward to nobody.
TEST_F(UnixSingleInstanceTest, StaleSocketOfACrashedInstanceIsReplaced) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto inst = make_unix_single_instance(options());
    auto r = inst->claim(kFirst, {});
    char c = (!r.error && r.role == InstanceRole::primary) ? 'P' : 'E';
    (void)!::write(ready[1], &c, 1);
    ::kill(getpid(), SIGKILL);  // crash: no close, no unlink
    _exit(1);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(c, 'P');
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(fs::exists(socket_path()));  // left behind by the crash

  Sink sink;
  auto next = make_unix_single_instance(options());
  auto r = next->claim(kFirst, sink.handler());
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.role, InstanceRole::primary);
  EXPECT_EQ(make_unix_single_instance(options())->claim(kLink, {}).role, InstanceRole::secondary);
  EXPECT_TRUE(sink.wait_for(1));
}

// Two real processes: the second launch runs in a child process, forwards
// and reports its role through its exit status.
TEST_F(UnixSingleInstanceTest, SecondProcessForwardsAndExitsZero) {
  Sink sink;
  auto first = make_unix_single_instance(options());
  ASSERT_FALSE(first->claim(kFirst, sink.handler()).error);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto inst = make_unix_single_instance(options());
    auto r = inst->claim(kLink, {});
    _exit(!r.error && r.role == InstanceRole::secondary ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ASSERT_TRUE(sink.wait_for(1));
  first->close();
  ASSERT_EQ(sink.got().size(), 1u);
  EXPECT_EQ(sink.got()[0].working_dir, kLink.working_dir);
}

// A stand-in for a running instance that takes no launch: it holds the lock
// and a listening socket, and closes every connection unread.
class RefusingFirst {
 public:
  explicit RefusingFirst(const fs::path& dir) {
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all);
    lock_fd_ = ::open((dir / "tromvale-oauth.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(flock(lock_fd_, LOCK_EX | LOCK_NB), 0);
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, (dir / "tromvale-oauth.sock").c_str());
    EXPECT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_fd_, 16), 0);
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        ::close(fd);
        ++refused_;
      }
    });
  }
  ~RefusingFirst() {
    stop_.store(true);
    thread_.join();
    ::close(listen_fd_);
    ::close(lock_fd_);
  }
  int refused() const { return refused_.load(); }

 private:
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::atomic<int> refused_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whatever peers do to the channel, a further launch never becomes a second
// running program: it is delivered to the first, or it ends as a secondary
// with an error. Only with no instance running (a stale socket) does it
// become the first.
TEST_F(UnixSingleInstanceTest, HostilePeersNeverLetASecondProgramRun) {
  enum class First { real, refusing, crashed };
  struct Case {
    const char* name;
    First first;
    int idle_peers;  // connected, never sending
    InstanceRole role;
    bool error;
    bool delivered;
  };
  const Case cases[] = {
      {"idle peers hold every pending slot", First::real, 40, InstanceRole::secondary, false, true},
      {"a connect flood overfills the listen backlog", First::real, 400, InstanceRole::secondary, false, true},
      {"the running instance refuses the forward", First::refusing, 0, InstanceRole::secondary, true, false},
      {"a stale socket that refuses connections", First::crashed, 0, InstanceRole::primary, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "Tromvale");
    Sink sink;
    std::unique_ptr<SingleInstance> first;
    std::unique_ptr<RefusingFirst> refusing;
    auto o = options();
    o.forward_timeout = 1500ms;
    o.read_timeout = 200ms;
    if (c.first == First::real) {
      first = make_unix_single_instance(o);
      ASSERT_FALSE(first->claim(kFirst, sink.handler()).error);
    } else if (c.first == First::refusing) {
      refusing = std::make_unique<RefusingFirst>(root_ / "Tromvale");
    } else {
      // A socket file nobody listens on, and no lock holder.
      RefusingFirst gone(root_ / "Tromvale");
    }
    std::vector<int> idle;
    for (int i = 0; i < c.idle_peers; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, socket_path().c_str());
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        idle.push_back(fd);
      } else {
        ::close(fd);  // the backlog is full
      }
    }
    auto launch = make_unix_single_instance(o);
    auto r = launch->claim(kLink, sink.handler());
    EXPECT_EQ(r.role, c.role);
    EXPECT_EQ(static_cast<bool>(r.error), c.error) << r.error.message();
    if (c.delivered) {
      ASSERT_TRUE(sink.wait_for(1));
      EXPECT_EQ(sink.got()[0].args, kLink.args);
    }
    // A refused launch was offered again until the deadline.
    if (refusing) {
      EXPECT_GT(refusing->refused(), 1);
    }
    // Exactly one program runs: a later launch reaches whichever is first.
    if (c.role == InstanceRole::primary) {
      auto later = make_unix_single_instance(o)->claim(kFirst, {});
      EXPECT_EQ(later.role, InstanceRole::secondary);
      EXPECT_FALSE(later.error) << later.error.message();
      EXPECT_TRUE(sink.wait_for(1));
    }
    for (int fd : idle) ::close(fd);
  }
}

TEST(MemorySingleInstance, ForwardsToThePrimaryUntilItCloses) {
  MemoryInstanceHub hub;
  std::vector<Launch> got;
  auto first = hub.make("tromvale-oauth");
  EXPECT_EQ(first->claim(kFirst, [&](Launch l) { got.push_back(std::move(l)); }).role, InstanceRole::primary);
  EXPECT_EQ(hub.make("tromvale-oauth")->claim(kLink, {}).role, InstanceRole::secondary);
  EXPECT_EQ(hub.make("other")->claim(kLink, {}).role, InstanceRole::primary);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, kLink.args);
  first->close();
  EXPECT_FALSE(hub.forward("tromvale-oauth", kLink));
  EXPECT_EQ(hub.make("tromvale-oauth")->claim(kFirst, {}).role, InstanceRole::primary);
}

}  // namespace
}  // namespace tv::platform
