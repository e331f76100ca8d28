#include "tests/support/delay_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tv::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 64 * 1024;
// A side is no longer read while this much of what it sent waits in the
// relay, so a fast sender meets TCP's own back-pressure instead of filling
// memory.
constexpr std::size_t kMaxHeld = 4 * 1024 * 1024;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void set_no_delay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::runtime_error system_error(const char* what) {
  return std::runtime_error(std::string("delay relay: ") + what + ": " + std::strerror(errno));
}

struct Chunk {
  Clock::time_point due;
  std::string bytes;  // empty: the sender's end of stream
};

// One direction of a relayed connection: what was read from `from` and is
// waiting to be written to `to`, oldest first.
struct Direction {
  int from = -1;
  int to = -1;
  std::deque<Chunk> held;
  std::size_t held_bytes = 0;
  std::size_t written = 0;  // bytes of held.front() already written
  bool reading = true;      // `from` has not ended
  bool blocked = false;     // `to` took only part of the front chunk
  bool ended = false;       // the end was passed on to `to`
};

struct Link {
  int client = -1;
  int server = -1;
  // Bytes from the client are not passed on before this: the handshake's
  // round trip a real path would have cost.
  Clock::time_point open_at;
  Direction up;    // client to server
  Direction down;  // server to client
  bool broken = false;

  Link(int c, int s, Clock::time_point open) : client(c), server(s), open_at(open) {
    up.from = down.to = client;
    up.to = down.from = server;
  }
  ~Link() {
    close_fd(client);
    close_fd(server);
  }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool finished() const { return broken || (up.ended && down.ended); }
};

}  // namespace

struct DelayRelay::Impl {
  Options options;
  int listen_fd = -1;
  int stop_fd = -1;
  std::uint16_t port = 0;
  std::atomic<int> accepted{0};
  std::thread thread;
  // Relay thread only.
  std::vector<std::unique_ptr<Link>> links;
  std::vector<char> buffer = std::vector<char>(kReadSize);

  ~Impl() {
    close_fd(listen_fd);
    close_fd(stop_fd);
  }

  void run();
  void accept_all(Clock::time_point now);
  void read_side(Link& link, Direction& d, Clock::time_point now);
  void flush(Link& link, Direction& d, Clock::time_point now, std::optional<Clock::time_point>& next);
};

void DelayRelay::Impl::accept_all(Clock::time_point now) {
  for (;;) {
    int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return;  // EAGAIN, or a connection that went away before it was taken
    accepted.fetch_add(1);
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(options.upstream_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A loopback connect ends at once; the client sees a refused upstream
    // as a connection closed before any byte.
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      close_fd(s);
      close_fd(c);
      continue;
    }
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
    set_no_delay(c);
    set_no_delay(s);
    links.push_back(std::make_unique<Link>(c, s, now + 2 * options.one_way_delay));
  }
}

void DelayRelay::Impl::read_side(Link& link, Direction& d, Clock::time_point now) {
  ssize_t n = ::recv(d.from, buffer.data(), buffer.size(), 0);
  if (n < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) link.broken = true;
    return;
  }
  Clock::time_point sent = &d == &link.up ? std::max(now, link.open_at) : now;
  Chunk chunk{sent + options.one_way_delay, std::string(buffer.data(), static_cast<std::size_t>(n))};
  if (n == 0) d.reading = false;
  d.held_bytes += chunk.bytes.size();
  d.held.push_back(std::move(chunk));
}

void DelayRelay::Impl::flush(Link& link, Direction& d, Clock::time_point now,
                             std::optional<Clock::time_point>& next) {
  while (!d.held.empty() && !d.blocked && !link.broken) {
    Chunk& c = d.held.front();
    if (c.due > now) {
      if (!next || c.due < *next) next = c.due;
      return;
    }
    if (c.bytes.empty()) {
      ::shutdown(d.to, SHUT_WR);
      d.ended = true;
      d.held.pop_front();
      continue;
    }
    ssize_t n = ::send(d.to, c.bytes.data() + d.written, c.bytes.size() - d.written, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        d.blocked = true;
      } else {
        link.broken = true;
      }
      return;
    }
    d.written += static_cast<std::size_t>(n);
    if (d.written < c.bytes.size()) {
      d.blocked = true;
      return;
    }
    d.held_bytes -= c.bytes.size();
    d.written = 0;
    d.held.pop_front();
  }
}

void DelayRelay::Impl::run() {
  // The default timer slack (50 us) would add to every hold.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  std::vector<pollfd> fds;
  for (;;) {
    std::optional<Clock::time_point> next;
    Clock::time_point now = Clock::now();
    for (auto& l : links) {
      flush(*l, l->up, now, next);
      flush(*l, l->down, now, next);
    }
    std::erase_if(links, [](const std::unique_ptr<Link>& l) { return l->finished(); });

    fds.clear();
    fds.push_back({stop_fd, POLLIN, 0});
    fds.push_back({listen_fd, POLLIN, 0});
    auto watch = [&fds](int fd, const Direction& reads, const Direction& writes) {
      short events = 0;
      if (reads.reading && reads.held_bytes < kMaxHeld) events |= POLLIN;
      if (writes.blocked) events |= POLLOUT;
      // A side with nothing to wait for is left out, so its hang-up does not
      // wake the loop over and over.
      fds.push_back({events != 0 ? fd : -1, events, 0});
    };
    for (auto& l : links) {
      watch(l->client, l->up, l->down);
      watch(l->server, l->down, l->up);
    }

    timespec ts{};
    timespec* timeout = nullptr;
    if (next) {
      auto wait = std::max(Clock::duration::zero(), *next - Clock::now());
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
      ts.tv_sec = static_cast<time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      timeout = &ts;
    }
    if (::ppoll(fds.data(), fds.size(), timeout, nullptr) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    now = Clock::now();
    for (std::size_t i = 0; i < links.size(); ++i) {
      Link& l = *links[i];
      for (int side = 0; side < 2; ++side) {
        short rev = fds[2 + 2 * i + static_cast<std::size_t>(side)].revents;
        Direction& reads = side == 0 ? l.up : l.down;
        Direction& writes = side == 0 ? l.down : l.up;
        // A hang-up ends a blocked write too: its next send fails and breaks the link.
        if ((rev & (POLLOUT | POLLHUP | POLLERR)) != 0) writes.blocked = false;
        if ((rev & (POLLIN | POLLHUP | POLLERR)) != 0 && reads.reading) read_side(l, reads, now);
        if ((rev & POLLERR) != 0) l.broken = true;
      }
    }
    if ((fds[1].revents & POLLIN) != 0) accept_all(now);
  }
}

DelayRelay::DelayRelay(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (impl_->listen_fd < 0) throw system_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw system_error("bind");
  if (::listen(impl_->listen_fd, 128) != 0) throw system_error("listen");
  if (::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw system_error("getsockname");
  }
  impl_->port = ntohs(addr.sin_port);
  impl_->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (impl_->stop_fd < 0) throw system_error("eventfd");
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

DelayRelay::~DelayRelay() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(impl_->stop_fd, &one, sizeof one);
  impl_->thread.join();
}

std::uint16_t DelayRelay::port() const { return impl_->port; }

int DelayRelay::connections() const { return impl_->accepted.load(); }

}  // namespace tv::testing
