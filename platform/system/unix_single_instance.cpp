// Single instance over a Unix socket in the user's runtime folder.
//
// Who is first is decided by an advisory lock (flock) on "<id>.lock", not by
// the socket file: the kernel drops the lock when a process dies, so a socket
// file left by a crashed instance is simply replaced by the next first
// instance. The listener never runs the caller's handler itself; launches go
// to a delivery thread (or the caller's queue), so a slow handler cannot stop
// later launches from being accepted.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/system/folders.h"
#include "platform/system/single_instance.h"

namespace tv::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kMagic[4] = {'T', 'V', 'L', '1'};
constexpr char kAccepted = 'A';
constexpr std::size_t kHeaderBytes = 8;
// Connected peers whose message is still arriving. A legitimate launch sends
// its whole message as soon as it connects, so when every slot is taken the
// peer that has waited longest gives its slot up: idle peers cannot keep a
// launch out.
constexpr std::size_t kMaxPendingPeers = 16;
constexpr int kListenBacklog = 64;

void put_u32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

uint32_t get_u32(const char* p) {
  auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(p[i])); };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// Reads the body of a launch message; nullopt when it is malformed.
std::optional<Launch> decode_body(std::string_view body) {
  std::size_t pos = 0;
  auto take_string = [&]() -> std::optional<std::string> {
    if (body.size() - pos < 4) return std::nullopt;
    uint32_t len = get_u32(body.data() + pos);
    pos += 4;
    if (body.size() - pos < len) return std::nullopt;
    std::string s(body.substr(pos, len));
    pos += len;
    return s;
  };
  Launch launch;
  auto wd = take_string();
  if (!wd) return std::nullopt;
  launch.working_dir = std::move(*wd);
  if (body.size() - pos < 4) return std::nullopt;
  uint32_t count = get_u32(body.data() + pos);
  pos += 4;
  if (count > kMaxLaunchArgs) return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) {
    auto arg = take_string();
    if (!arg) return std::nullopt;
    launch.args.push_back(std::move(*arg));
  }
  if (pos != body.size()) return std::nullopt;
  return launch;
}

bool valid_id(const std::string& id) {
  if (id.empty() || id.size() > 64 || id[0] == '.') return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

Error sys_error(const std::string& what) { return Error("single instance: " + what + ": " + std::strerror(errno)); }

long peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -2;
  return static_cast<long>(cred.uid);
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

class UnixSingleInstance final : public SingleInstance {
 public:
  explicit UnixSingleInstance(UnixInstanceOptions o) : opt_(std::move(o)) {
    if (opt_.allowed_uid < 0) opt_.allowed_uid = static_cast<long>(geteuid());
  }
  ~UnixSingleInstance() override { close(); }

  ClaimResult claim(const Launch& self, LaunchHandler on_launch) override {
    if (!valid_id(opt_.id)) return {InstanceRole::primary, Error("single instance: invalid id")};
    if (claimed_) return {InstanceRole::primary, Error("single instance: already claimed")};
    claimed_ = true;
    if (Error e = ensure_private_dir(opt_.runtime_dir)) return {InstanceRole::primary, e};
    sock_path_ = opt_.runtime_dir / (opt_.id + ".sock");
    fs::path lock_path = opt_.runtime_dir / (opt_.id + ".lock");
    if (sock_path_.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
      return {InstanceRole::primary, Error("single instance: socket path too long")};
    }
    std::string message = encode_launch_message(self);
    bool sendable = message.size() <= kMaxLaunchMessageBytes && self.args.size() <= kMaxLaunchArgs;

    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd_ < 0) return {InstanceRole::primary, sys_error("open lock")};

    const auto deadline = Clock::now() + opt_.forward_timeout;
    Error last;
    while (true) {
      if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
        if (Error e = listen_as_primary(std::move(on_launch))) return {InstanceRole::primary, e};
        return {InstanceRole::primary, Error()};
      }
      if (errno != EWOULDBLOCK) return {InstanceRole::primary, sys_error("lock")};
      if (!sendable) {
        return {InstanceRole::secondary, Error("single instance: launch too large to forward")};
      }
      // Another instance holds the lock. It may still be starting (no socket
      // yet) or just ending (socket gone, lock not yet released): retry both
      // until the deadline.
      bool retry = false;
      last = forward(message, deadline, retry);
      if (!last) return {InstanceRole::secondary, Error()};
      if (!retry || Clock::now() >= deadline) break;
      poll(nullptr, 0, 20);
    }
    ::close(lock_fd_);
    lock_fd_ = -1;
    return {InstanceRole::secondary, last};
  }

  void close() override {
    std::lock_guard lifecycle(close_mu_);
    if (listener_.joinable()) {
      uint64_t one = 1;
      (void)!::write(wake_fd_, &one, sizeof one);
      listener_.join();
    }
    if (listen_fd_ >= 0) {
      ::unlink(sock_path_.c_str());
      ::close(listen_fd_);
      listen_fd_ = -1;
    }
    if (wake_fd_ >= 0) {
      ::close(wake_fd_);
      wake_fd_ = -1;
    }
    if (delivery_.joinable()) {
      {
        std::lock_guard lock(queue_mu_);
        stopping_ = true;
      }
      queue_cv_.notify_all();
      delivery_.join();
    }
    if (lock_fd_ >= 0) {
      ::close(lock_fd_);  // releases the lock
      lock_fd_ = -1;
    }
  }

 private:
  // One connection to the running instance: send, then wait for its accept.
  // `retry` says whether the failure may go away by itself.
  Error forward(const std::string& message, Clock::time_point deadline, bool& retry) {
    retry = false;
    // Non-blocking: a Unix socket's connect waits while the listen backlog
    // is full, and this wait must stay within the deadline.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return sys_error("socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock_path_.c_str(), sock_path_.native().size());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      int err = errno;
      ::close(fd);
      retry = err == ENOENT || err == ECONNREFUSED || err == EAGAIN;
      errno = err;
      return sys_error("connect to the running instance");
    }
    if (peer_uid(fd) != opt_.allowed_uid) {
      ::close(fd);
      return Error("single instance: the running instance belongs to another user");
    }
    // The running instance holds the lock, so a launch it dropped unread
    // (its pending slots were taken, say) is offered again until the
    // deadline.
    Error e = send_and_wait(fd, message, deadline);
    ::close(fd);
    retry = static_cast<bool>(e);
    return e;
  }

  Error send_and_wait(int fd, const std::string& message, Clock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < message.size()) {
      pollfd p{fd, POLLOUT, 0};
      int n = poll(&p, 1, remaining_ms(deadline));
      if (n == 0) return Error("single instance: the running instance did not answer");
      if (n < 0) {
        if (errno == EINTR) continue;
        return sys_error("poll");
      }
      ssize_t w = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
      if (w < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return sys_error("send");
      }
      sent += static_cast<std::size_t>(w);
    }
    while (true) {
      pollfd p{fd, POLLIN, 0};
      int n = poll(&p, 1, remaining_ms(deadline));
      if (n == 0) return Error("single instance: the running instance did not answer");
      if (n < 0) {
        if (errno == EINTR) continue;
        return sys_error("poll");
      }
      char ack = 0;
      ssize_t r = ::recv(fd, &ack, 1, 0);
      if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (r == 1 && ack == kAccepted) return Error();
      return Error("single instance: the running instance refused the launch");
    }
  }

  Error listen_as_primary(LaunchHandler on_launch) {
    handler_ = std::move(on_launch);
    // We hold the lock, so whatever socket file is there was left by an
    // instance that has ended.
    if (::unlink(sock_path_.c_str()) != 0 && errno != ENOENT) return sys_error("remove stale socket");
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) return sys_error("socket");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock_path_.c_str(), sock_path_.native().size());
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return sys_error("bind");
    if (::listen(listen_fd_, kListenBacklog) != 0) return sys_error("listen");
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return sys_error("eventfd");
    if (!opt_.post) delivery_ = std::thread([this] { deliver_loop(); });
    listener_ = std::thread([this] { listen_loop(); });
    return Error();
  }

  struct Peer {
    int fd;
    Clock::time_point deadline;
    std::string buf;
  };

  void listen_loop() {
    std::vector<Peer> peers;
    while (true) {
      std::vector<pollfd> fds;
      fds.push_back({wake_fd_, POLLIN, 0});
      fds.push_back({listen_fd_, POLLIN, 0});
      auto next = Clock::time_point::max();
      for (auto& p : peers) {
        fds.push_back({p.fd, POLLIN, 0});
        next = std::min(next, p.deadline);
      }
      int timeout = peers.empty() ? -1 : std::max(remaining_ms(next), 1);
      int n = poll(fds.data(), fds.size(), timeout);
      if (n < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) break;
      // Read what arrived; a peer that is finished, wrong or too slow is
      // dropped from the list.
      std::vector<Peer> keep;
      for (std::size_t i = 0; i < peers.size(); ++i) {
        Peer& p = peers[i];
        bool done = false;
        if (fds[i + 2].revents != 0) done = read_peer(p);
        if (!done && Clock::now() >= p.deadline) done = true;
        if (done) {
          ::close(p.fd);
        } else {
          keep.push_back(std::move(p));
        }
      }
      peers = std::move(keep);
      if (fds[1].revents & POLLIN) accept_peers(peers);
    }
    for (auto& p : peers) ::close(p.fd);
  }

  void accept_peers(std::vector<Peer>& peers) {
    while (true) {
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      if (peer_uid(fd) != opt_.allowed_uid) {
        ::close(fd);
        continue;
      }
      Peer peer{fd, Clock::now() + opt_.read_timeout, {}};
      // What a launcher sent before it was accepted is here already.
      if (read_peer(peer)) {
        ::close(fd);
        continue;
      }
      if (peers.size() >= kMaxPendingPeers) {
        auto oldest = std::min_element(peers.begin(), peers.end(),
                                       [](const Peer& a, const Peer& b) { return a.deadline < b.deadline; });
        ::close(oldest->fd);
        peers.erase(oldest);
      }
      peers.push_back(std::move(peer));
    }
  }

  // True when the peer is finished with (accepted, refused or gone).
  bool read_peer(Peer& p) {
    char chunk[4096];
    while (true) {
      ssize_t r = ::recv(p.fd, chunk, sizeof chunk, 0);
      if (r < 0) {
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
      }
      if (r == 0) return true;  // closed before a whole message arrived
      p.buf.append(chunk, static_cast<std::size_t>(r));
      if (p.buf.size() >= kHeaderBytes) {
        if (std::memcmp(p.buf.data(), kMagic, 4) != 0) return true;
        std::size_t body = get_u32(p.buf.data() + 4);
        if (body > kMaxLaunchMessageBytes - kHeaderBytes) return true;
        if (p.buf.size() > kHeaderBytes + body) return true;  // more than one message
        if (p.buf.size() == kHeaderBytes + body) {
          auto launch = decode_body(std::string_view(p.buf).substr(kHeaderBytes));
          if (!launch) return true;
          enqueue(std::move(*launch));
          (void)::send(p.fd, &kAccepted, 1, MSG_NOSIGNAL);
          return true;
        }
      }
    }
  }

  void enqueue(Launch launch) {
    if (opt_.post) {
      opt_.post([h = handler_, l = std::move(launch)]() mutable {
        if (h) h(std::move(l));
      });
      return;
    }
    {
      std::lock_guard lock(queue_mu_);
      queue_.push_back(std::move(launch));
    }
    queue_cv_.notify_one();
  }

  void deliver_loop() {
    std::unique_lock lock(queue_mu_);
    while (true) {
      queue_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything accepted was delivered
      Launch l = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      if (handler_) handler_(std::move(l));
      lock.lock();
    }
  }

  UnixInstanceOptions opt_;
  fs::path sock_path_;
  bool claimed_ = false;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  LaunchHandler handler_;
  std::thread listener_;
  std::thread delivery_;
  std::mutex close_mu_;
  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<Launch> queue_;
  bool stopping_ = false;
};

}  // namespace

std::string encode_launch_message(const Launch& launch) {
  std::string body;
  put_u32(body, static_cast<uint32_t>(launch.working_dir.size()));
  body += launch.working_dir;
  put_u32(body, static_cast<uint32_t>(launch.args.size()));
  for (const auto& a : launch.args) {
    put_u32(body, static_cast<uint32_t>(a.size()));
    body += a;
  }
  std::string out(kMagic, 4);
  put_u32(out, static_cast<uint32_t>(body.size()));
  out += body;
  return out;
}

std::unique_ptr<SingleInstance> make_unix_single_instance(UnixInstanceOptions options) {
  return std::make_unique<UnixSingleInstance>(std::move(options));
}

}  // namespace tv::platform
