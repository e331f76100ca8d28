// Dials given up in the middle of their TLS handshake, as a reconnect loop
// gives them up again and again while the network is down (the server takes
// the connection and the client's hello, and never answers). Each dial must
// free its connection and TLS objects: under the address sanitizer (the
// debug preset) the leak check at the process's end finds any one left.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/context.h"
#include "internal/net/ws_client.h"
#include "tests/support/test_pki.h"

namespace tv::net {
namespace {

using namespace std::chrono_literals;

// A TCP server on 127.0.0.1 that accepts each connection, reads the first
// bytes the client sends (its TLS hello) and then stays silent.
class SilentTlsPeer {
 public:
  SilentTlsPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~SilentTlsPeer() {
    ::shutdown(listener_, SHUT_RDWR);  // ends the accept
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    for (int fd : accepted_) ::close(fd);
  }

  std::string url() const { return "wss://127.0.0.1:" + std::to_string(port_) + "/ws"; }

  // True once `n` connections sent the start of a TLS handshake record.
  bool wait_hellos(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return hellos_ >= n; });
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      unsigned char first = 0;
      const bool hello = ::recv(fd, &first, 1, 0) == 1 && first == 0x16;  // a handshake record
      std::lock_guard lock(mu_);
      accepted_.push_back(fd);
      if (hello) ++hellos_;
      cv_.notify_all();
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t hellos_ = 0;
  std::vector<int> accepted_;
};

TEST(CancelledWssDial, MidHandshakeAgainAndAgain) {
  SilentTlsPeer peer;
  WsDialOptions o;
  o.extra_ca_file = tv::testing::default_pki().ca_cert_path;
  o.proxy_env = ProxyEnvironment{};
  o.handshake_timeout = 60s;
  constexpr std::size_t kDials = 50;
  for (std::size_t i = 0; i < kDials; ++i) {
    SCOPED_TRACE("dial " + std::to_string(i));
    auto [ctx, cancel] = with_cancel(Context::background());
    std::thread canceller([&peer, i, cancel = cancel] {
      // Only once the client's hello arrived: its handshake waits for the
      // server's answer.
      EXPECT_TRUE(peer.wait_hellos(i + 1));
      cancel();
    });
    WsDialResult r = ws_dial(ctx, peer.url(), o);
    canceller.join();
    ASSERT_TRUE(r.err.is(context_canceled())) << r.err.message();
    EXPECT_FALSE(r.conn);
  }
}

}  // namespace
}  // namespace tv::net
