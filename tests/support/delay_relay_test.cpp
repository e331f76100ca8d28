#include "tests/support/delay_relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace {

using tv::testing::DelayRelay;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Small receive buffers on the test's own sockets, so the relay's writes to
// them often go through only in part.
void small_receive_buffer(int fd) {
  int size = 8192;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// The far end the relay forwards to: a listening socket on a free port.
struct Upstream {
  Fd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port = 0;

  Upstream() {
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    small_receive_buffer(listener.get());
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener.get(), 8) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("upstream listener");
    }
    port = ntohs(a.sin_port);
  }
  Fd accept() const { return Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)); }
};

Fd dial(std::uint16_t port) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  small_receive_buffer(fd.get());
  sockaddr_in a = loopback(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
  return fd;
}

// Waits up to 10 s for bytes; returns what one read gave ("" at the end or
// on time-out, which `timed_out` tells apart).
std::string read_some(int fd, bool& timed_out) {
  pollfd p{fd, POLLIN, 0};
  timed_out = ::poll(&p, 1, 10000) <= 0;
  if (timed_out) return {};
  char buf[65536];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Everything up to the sender's end.
std::string read_to_end(int fd, bool& timed_out) {
  std::string all;
  for (;;) {
    std::string part = read_some(fd, timed_out);
    if (part.empty()) return all;
    all += part;
  }
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Bytes that show a reordering or a lost piece: a counter spelled out.
std::string numbered(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += std::to_string(i) + ",";
  return s;
}

// Sends `payload` in many writes of varying size from `from`, then ends
// that direction; returns what arrives at `to` up to the end.
std::string relay_one_way(int from, int to, const std::string& payload, bool& timed_out) {
  bool written = true;
  std::thread writer([&] {
    std::size_t pos = 0;
    for (std::size_t size = 1; pos < payload.size(); size = size * 7 % 40009 + 1) {
      std::size_t n = std::min(size, payload.size() - pos);
      if (!write_all(from, payload.substr(pos, n))) {
        written = false;
        break;
      }
      pos += n;
    }
    ::shutdown(from, SHUT_WR);
  });
  std::string got = read_to_end(to, timed_out);
  writer.join();
  EXPECT_TRUE(written);
  return got;
}

TEST(DelayRelay, KeepsByteOrderBothWaysAndPassesEachEndOnAfterTheBytes) {
  Upstream upstream;
  DelayRelay relay({.upstream_port = upstream.port, .one_way_delay = 1ms});
  Fd client = dial(relay.port());
  ASSERT_GE(client.get(), 0);
  Fd server = upstream.accept();
  ASSERT_GE(server.get(), 0);

  // Several MiB each way: more than the relay holds before it stops reading.
  const std::string up = numbered(0, 900000);
  const std::string down = numbered(900000, 1500000);
  bool timed_out = false;
  std::string got_up = relay_one_way(client.get(), server.get(), up, timed_out);
  EXPECT_FALSE(timed_out);
  EXPECT_TRUE(got_up == up) << "client to server: " << got_up.size() << " of " << up.size() << " bytes";
  // The client's half-close did not end the other direction.
  std::string got_down = relay_one_way(server.get(), client.get(), down, timed_out);
  EXPECT_FALSE(timed_out);
  EXPECT_TRUE(got_down == down) << "server to client: " << got_down.size() << " of " << down.size() << " bytes";
  EXPECT_EQ(relay.connections(), 1);
}

TEST(DelayRelay, HoldsEveryChunkAtLeastItsDelayEachWay) {
  constexpr auto kDelay = 20ms;
  Upstream upstream;
  DelayRelay relay({.upstream_port = upstream.port, .one_way_delay = kDelay});
  bool timed_out = false;

  // A new connection's first bytes also wait out the handshake's round trip.
  const auto dialed = Clock::now();
  Fd client = dial(relay.port());
  ASSERT_GE(client.get(), 0);
  Fd server = upstream.accept();
  ASSERT_GE(server.get(), 0);
  ASSERT_TRUE(write_all(client.get(), "hello"));
  EXPECT_EQ(read_some(server.get(), timed_out), "hello");
  EXPECT_GE(Clock::now() - dialed, 3 * kDelay);

  for (int round = 0; round < 3; ++round) {
    auto sent = Clock::now();
    ASSERT_TRUE(write_all(server.get(), "ping"));
    EXPECT_EQ(read_some(client.get(), timed_out), "ping");
    EXPECT_GE(Clock::now() - sent, kDelay) << "server to client, round " << round;
    sent = Clock::now();
    ASSERT_TRUE(write_all(client.get(), "pong"));
    EXPECT_EQ(read_some(server.get(), timed_out), "pong");
    EXPECT_GE(Clock::now() - sent, kDelay) << "client to server, round " << round;
  }
  EXPECT_FALSE(timed_out);
}

}  // namespace
