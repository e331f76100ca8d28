#include "internal/net/ws_client.h"

#include "internal/encoding/base64.h"
#include "internal/net/ws_frame_guard.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace tv::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

const Error& ws_timeout_error() {
  static const Error* e = new Error("i/o timeout");  // outlives the I/O thread
  return *e;
}
const Error& ws_closed_error() {
  static const Error* e = new Error("use of closed network connection");  // outlives the I/O thread
  return *e;
}
const Error& ws_close_sent_error() {
  static const Error* e = new Error("websocket: close sent");  // outlives the I/O thread
  return *e;
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kReadChunk = 64 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The one I/O thread every connection runs on. It is made on first use and
// never destroyed: tearing the io_context down under a handler still running
// would free what that handler is using. At process exit the thread is
// stopped and waited for before the libraries clean up after themselves: a
// connection's last handler frees its TLS context, and OpenSSL's exit-time
// cleanup frees the locks that freeing takes, so the two must never overlap.
class Runtime {
 public:
  Runtime() : work_(asio::make_work_guard(ioc_)), thread_([this] { run(); }) {
    // OpenSSL registers its exit-time cleanup when it is first set up. Doing
    // that before registering ours makes ours run first: exit handlers run
    // in the reverse order of their registration.
    OPENSSL_init_ssl(0, nullptr);
    std::atexit(&Runtime::stop_at_exit);
  }
  static Runtime& get() {
    static Runtime* rt = new Runtime();
    return *rt;
  }
  // Handlers that have not started by now never run; the one in progress
  // finishes first. Connections still open are left to the process's end.
  static void stop_at_exit() {
    Runtime& rt = get();
    rt.ioc_.stop();
    // exit() called from a handler: nothing else runs on the thread now.
    if (rt.on_io_thread() || !rt.thread_.joinable()) return;
    rt.thread_.join();
  }
  asio::io_context& ioc() { return ioc_; }
  bool on_io_thread() const { return std::this_thread::get_id() == thread_id_; }

 private:
  void run() {
    for (;;) {
      try {
        ioc_.run();
        return;
      } catch (...) {
        // A throwing user callback must not take every connection down.
      }
    }
  }
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::thread::id thread_id_ = thread_.get_id();
};

// One blocking call waiting for its completion on the I/O thread.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Error err;
  void finish(Error e) {
    std::lock_guard<std::mutex> lk(mu);
    if (done) return;
    err = std::move(e);
    done = true;
    cv.notify_all();
  }
  Error wait() {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [this] { return done; });
    return err;
  }
};

Error io_thread_misuse(const char* what) {
  return Error(std::string("websocket: ") + what + " must not be called on the websocket I/O thread");
}

std::string endpoint_text(const tcp::endpoint& ep) {
  const auto addr = ep.address();
  std::string a = addr.to_string();
  if (addr.is_v6()) a = "[" + a + "]";
  return a + ":" + std::to_string(ep.port());
}

struct Target {
  bool tls = false;
  std::string host;  // without brackets
  uint16_t port = 0;
  std::string host_header;
  std::string path_and_query;
};

Error parse_target(std::string_view url, Target& t) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return Error("websocket: malformed URL");
  boost::urls::url_view u = *parsed;
  std::string scheme = lower(u.scheme());
  if (scheme == "wss") {
    t.tls = true;
  } else if (scheme != "ws") {
    return Error("websocket: bad scheme");
  }
  t.host = u.host_address();
  if (t.host.empty()) return Error("websocket: malformed URL: no host");
  uint16_t def = t.tls ? 443 : 80;
  t.port = u.has_port() ? u.port_number() : def;
  if (u.has_port() && t.port == 0) return Error("websocket: malformed URL: bad port");
  std::string h = u.host_type() == boost::urls::host_type::ipv6 ? "[" + t.host + "]" : std::string(u.encoded_host());
  t.host_header = t.port == def ? h : h + ":" + std::to_string(t.port);
  t.path_and_query = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) t.path_and_query += "?" + std::string(u.encoded_query());
  return {};
}

// The proxy a dial tunnels through. Its credentials go only into the
// Proxy-Authorization header, never into an error text.
struct Tunnel {
  std::string host;
  uint16_t port = 0;
  std::string authorization;  // "Basic ..." or empty
  std::string display() const {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  }
};

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

Error tunnel_for(const ProxyEnvironment& env, const Target& t, std::optional<Tunnel>& out) {
  out.reset();
  std::optional<Proxy> p = proxy_for(env, t.tls ? "wss" : "ws", t.host, t.port);
  if (!p) return {};
  if (p->scheme != "http") return Error("proxy: unsupported proxy scheme \"" + p->scheme + "\" for a websocket");
  Tunnel tun;
  tun.host = p->host;
  tun.port = p->port;
  if (!p->userinfo.empty()) {
    size_t colon = p->userinfo.find(':');
    std::string user = percent_decode(std::string_view(p->userinfo).substr(0, colon));
    std::string pass = colon == std::string::npos ? "" : percent_decode(std::string_view(p->userinfo).substr(colon + 1));
    tun.authorization = "Basic " + tv::encoding::base64_encode(user + ":" + pass);
  }
  out = std::move(tun);
  return {};
}

bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

Error check_headers(const WsHeaders& headers) {
  static const char* const owned[] = {"upgrade", "connection", "sec-websocket-key", "sec-websocket-version",
                                      "sec-websocket-extensions", "sec-websocket-protocol"};
  for (const auto& [name, value] : headers) {
    auto bad = [](const std::string& s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos; };
    if (name.empty() || bad(name) || bad(value)) {
      return Error("websocket: invalid request header");
    }
    std::string n = lower(name);
    for (const char* o : owned) {
      if (n == o) return Error("websocket: duplicate header not allowed: " + name);
    }
  }
  return {};
}

std::string close_error_text(int code, std::string_view reason) {
  static const std::pair<int, const char*> names[] = {
      {1000, "normal"},          {1001, "going away"},           {1002, "protocol error"},
      {1003, "unsupported data"}, {1005, "no status"},            {1006, "abnormal closure"},
      {1007, "invalid payload data"}, {1008, "policy violation"}, {1009, "message too big"},
      {1010, "mandatory extension missing"}, {1011, "internal server error"},
      {1012, "service restart"}, {1013, "try again later"},      {1015, "TLS handshake"}};
  std::string s = "websocket: close " + std::to_string(code);
  for (const auto& [c, n] : names) {
    if (c == code) s += std::string(" (") + n + ")";
  }
  if (!reason.empty()) s += ": " + std::string(reason);
  return s;
}

std::shared_ptr<ssl::context> make_tls_context(const std::string& extra_ca_file, Error& err) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_verify_mode(ssl::verify_peer);
  error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) {
    err = Error("tls: cannot load the system trust store: " + ec.message());
    return nullptr;
  }
  if (!extra_ca_file.empty()) {
    ctx->load_verify_file(extra_ca_file, ec);
    if (ec) {
      err = Error("tls: cannot load the extra CA file: " + ec.message());
      return nullptr;
    }
  }
  return ctx;
}

}  // namespace

// ---------------------------------------------------------------------------
// The shared part of a connection, independent of TLS.

struct WsConn::Core {
  virtual ~Core() = default;
  virtual Error read(WsMessage& out) = 0;
  virtual void set_read_deadline(std::optional<Clock::time_point> d) = 0;
  virtual Error write_text(std::string_view data, std::chrono::milliseconds timeout) = 0;
  virtual void start_close(int code, std::string reason, std::chrono::milliseconds timeout,
                           std::shared_ptr<Waiter> waiter) = 0;
  virtual void drop() = 0;

  std::atomic<bool> open{false};
  std::string subprotocol;
  std::string local_address;
  std::string remote_address;

  std::mutex info_mu;
  std::optional<WsCloseStatus> peer_close;
  WsConn::ControlHandler control;
};

namespace {

template <bool kTls>
class Conn final : public WsConn::Core, public std::enable_shared_from_this<Conn<kTls>> {
 public:
  // Under the websocket layer: frame headers watched as they arrive.
  using Next = GuardedStream<std::conditional_t<kTls, beast::ssl_stream<tcp::socket>, tcp::socket>>;

  Conn(Runtime& rt, std::shared_ptr<ssl::context> tls)
      : rt_(rt),
        tls_(std::move(tls)),
        strand_(asio::make_strand(rt_.ioc())),
        ws_(make_stream()),
        read_timer_(strand_),
        write_timer_(strand_),
        aux_timer_(strand_) {}

  // ---- dial --------------------------------------------------------------

  struct DialState {
    Target target;
    WsDialOptions options;
    std::optional<Tunnel> proxy;
    Clock::time_point deadline;
    std::shared_ptr<Waiter> waiter;
    WsDialResult* result = nullptr;
    websocket::response_type response;
    beast::flat_buffer proxy_buf;
    http::request<http::empty_body> connect_req;
    std::unique_ptr<http::response_parser<http::empty_body>> connect_parser;
  };

  void start_dial(int fd, int family, std::shared_ptr<DialState> st) {
    asio::post(strand_, [self = this->shared_from_this(), fd, family, st] { self->dial_begin(fd, family, st); });
  }

  // The caller gave up: whatever step the dial is in (proxy tunnel, TLS,
  // upgrade) ends with the socket closed under it. Safe from any thread.
  void cancel_dial() {
    asio::post(strand_, [self = this->shared_from_this()] {
      if (self->dial_done_ || self->sock_closed_) return;
      self->dial_canceled_ = true;
      self->close_socket();
    });
  }

  // ---- Core --------------------------------------------------------------

  Error read(WsMessage& out) override {
    if (rt_.on_io_thread()) return io_thread_misuse("read");
    auto w = std::make_shared<Waiter>();
    asio::post(strand_, [self = this->shared_from_this(), w, &out] { self->read_begin(out, w); });
    return w->wait();
  }

  void set_read_deadline(std::optional<Clock::time_point> d) override {
    asio::dispatch(strand_, [self = this->shared_from_this(), d] {
      self->read_deadline_ = d;
      self->arm_read_timer();
    });
  }

  Error write_text(std::string_view data, std::chrono::milliseconds timeout) override {
    if (rt_.on_io_thread()) return io_thread_misuse("write");
    std::lock_guard<std::mutex> one_writer(writer_mu_);
    auto w = std::make_shared<Waiter>();
    asio::post(strand_, [self = this->shared_from_this(), w, data, timeout] { self->write_begin(data, timeout, w); });
    return w->wait();
  }

  void start_close(int code, std::string reason, std::chrono::milliseconds timeout,
                   std::shared_ptr<Waiter> w) override {
    asio::post(strand_, [self = this->shared_from_this(), code, reason = std::move(reason), timeout, w] {
      self->close_begin(code, reason, timeout, w);
    });
  }

  void drop() override {
    dropped_.store(true);
    open.store(false);
    // Always posted, never run inline: the caller may be inside one of the
    // stream's own operations (the control handler).
    asio::post(strand_, [self = this->shared_from_this()] { self->close_socket(); });
  }

 private:
  using Stream = websocket::stream<Next>;

  Stream make_stream() {
    if constexpr (kTls) {
      return Stream(strand_, *tls_);
    } else {
      return Stream(strand_);
    }
  }

  tcp::socket& sock() { return beast::get_lowest_layer(ws_); }

  std::string conn_label(const char* op) const { return std::string(op) + " tcp " + local_address + "->" + remote_address; }

  // Runs on the strand. Closes the TCP connection; every pending operation
  // completes with an error and its handler reports why.
  void close_socket() {
    open.store(false);
    if (sock_closed_) return;
    sock_closed_ = true;
    error_code ec;
    sock().shutdown(tcp::socket::shutdown_both, ec);
    sock().close(ec);
    read_timer_.cancel();
    write_timer_.cancel();
    aux_timer_.cancel();
  }

  void dial_fail(const std::shared_ptr<DialState>& st, Error e) {
    dial_done_ = true;
    aux_timer_.cancel();
    close_socket();
    if (dial_canceled_) {
      e = Error("websocket: dial canceled");
    } else if (dial_timed_out_ && !e.is(ws_timeout_error())) {
      e = Error::wrap("websocket: handshake: i/o timeout", ws_timeout_error());
    }
    st->result->err = std::move(e);
    st->waiter->finish(st->result->err);
  }

  void dial_begin(int fd, int family, std::shared_ptr<DialState> st) {
    error_code ec;
    sock().assign(family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      sock_closed_ = true;
      return dial_fail(st, Error("websocket: socket: " + ec.message()));
    }
    auto le = sock().local_endpoint(ec);
    if (!ec) local_address = endpoint_text(le);
    auto re = sock().remote_endpoint(ec);
    if (!ec) remote_address = endpoint_text(re);

    aux_timer_.expires_at(st->deadline);
    aux_timer_.async_wait([self = this->shared_from_this(), st](error_code e) {
      if (e || self->dial_done_ || self->sock_closed_) return;
      self->dial_timed_out_ = true;
      self->close_socket();
    });
    if (st->proxy) {
      proxy_connect(st);
    } else {
      tls_handshake(st);
    }
  }

  void proxy_connect(std::shared_ptr<DialState> st) {
    const Target& t = st->target;
    std::string authority =
        (t.host.find(':') != std::string::npos ? "[" + t.host + "]" : t.host) + ":" + std::to_string(t.port);
    st->connect_req = http::request<http::empty_body>(http::verb::connect, authority, 11);
    st->connect_req.set(http::field::host, authority);
    if (!st->proxy->authorization.empty()) {
      st->connect_req.set(http::field::proxy_authorization, st->proxy->authorization);
    }
    http::async_write(sock(), st->connect_req, [self = this->shared_from_this(), st](error_code ec, size_t) {
      if (ec) return self->dial_fail(st, Error("proxy: " + st->proxy->display() + ": " + ec.message()));
      st->connect_parser = std::make_unique<http::response_parser<http::empty_body>>();
      st->connect_parser->skip(true);  // an answer to CONNECT has no body
      http::async_read_header(
          self->sock(), st->proxy_buf, *st->connect_parser, [self, st](error_code ec2, size_t) {
            if (ec2) return self->dial_fail(st, Error("proxy: " + st->proxy->display() + ": " + ec2.message()));
            const auto& res = st->connect_parser->get();
            if (res.result_int() != 200) {
              return self->dial_fail(st, Error("proxy: CONNECT refused by " + st->proxy->display() + ": " +
                                               std::to_string(res.result_int()) + " " +
                                               std::string(res.reason())));
            }
            if (st->proxy_buf.size() != 0) {
              return self->dial_fail(st, Error("proxy: unexpected data after the CONNECT answer"));
            }
            self->tls_handshake(st);
          });
    });
  }

  void tls_handshake(std::shared_ptr<DialState> st) {
    if constexpr (kTls) {
      SSL* ssl = ws_.next_layer().native_handle();
      const std::string& host = st->target.host;
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      bool ok;
      if (is_ip_literal(host)) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1;
      } else {
        ok = SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
             X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
      }
      if (!ok) return dial_fail(st, Error("tls: cannot set the expected host name"));
      ws_.next_layer().async_handshake(ssl::stream_base::client, [self = this->shared_from_this(), st](error_code ec) {
        if (ec) {
          long vr = SSL_get_verify_result(self->ws_.next_layer().native_handle());
          if (vr != X509_V_OK) {
            return self->dial_fail(st, Error(std::string("tls: failed to verify certificate: ") +
                                             X509_verify_cert_error_string(vr)));
          }
          return self->dial_fail(st, Error("tls: handshake: " + ec.message()));
        }
        self->ws_handshake(st);
      });
    } else {
      ws_handshake(std::move(st));
    }
  }

  void ws_handshake(std::shared_ptr<DialState> st) {
    websocket::permessage_deflate pmd;
    pmd.client_enable = false;
    pmd.server_enable = false;
    ws_.set_option(pmd);
    read_max_ = st->options.read_message_max;
    // Beast refuses a frame announcing more than the limit as its header
    // arrives (close 1009), without waiting for the payload.
    ws_.read_message_max(read_max_);
    ws_.auto_fragment(false);
    // Every time limit is ours (dial, read deadline, write limit, close).
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator(
        [headers = st->options.headers, proto = st->options.subprotocol](websocket::request_type& req) {
          req.erase(http::field::user_agent);
          for (const auto& [name, value] : headers) {
            if (lower(name) == "host") {
              req.set(http::field::host, value);
            } else {
              req.insert(name, value);
            }
          }
          if (!proto.empty()) req.set(http::field::sec_websocket_protocol, proto);
        }));
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      on_control(kind, std::string_view(payload.data(), payload.size()));
    });
    ws_.async_handshake(
        st->response, st->target.host_header, st->target.path_and_query,
        [self = this->shared_from_this(), st](error_code ec) {
          for (const auto& f : st->response) {
            st->result->response_headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
          }
          if (ec) {
            if (ec.category() == websocket::make_error_code(websocket::error::upgrade_declined).category()) {
              st->result->http_status = static_cast<int>(st->response.result_int());
              return self->dial_fail(st, Error("websocket: bad handshake"));
            }
            st->result->response_headers.clear();
            return self->dial_fail(st, Error("websocket: handshake: " + ec.message()));
          }
          auto it = st->response.find(http::field::sec_websocket_protocol);
          std::string chosen = it == st->response.end() ? "" : std::string(it->value());
          if (!chosen.empty() && chosen != st->options.subprotocol) {
            return self->dial_fail(st, Error("websocket: the server chose a subprotocol that was not offered"));
          }
          self->subprotocol = chosen;
          self->dial_done_ = true;
          self->aux_timer_.cancel();
          if (self->dial_timed_out_ || self->sock_closed_) {
            return self->dial_fail(st, Error("websocket: handshake: i/o timeout"));
          }
          self->open.store(true);
          st->waiter->finish({});
        });
  }

  // ---- control frames ---------------------------------------------------

  void on_control(websocket::frame_type kind, std::string_view payload) {
    WsControl c{WsControlKind::ping, payload, 0};
    if (kind == websocket::frame_type::pong) c.kind = WsControlKind::pong;
    if (kind == websocket::frame_type::close) {
      got_close_frame_ = true;
      c.kind = WsControlKind::close;
      c.close_code = ws_.reason().code == websocket::close_code::none ? 1005 : static_cast<int>(ws_.reason().code);
    }
    WsConn::ControlHandler handler;
    {
      std::lock_guard<std::mutex> lk(info_mu);
      handler = control;
    }
    if (handler) handler(c);
  }

  // ---- read --------------------------------------------------------------

  void read_begin(WsMessage& out, std::shared_ptr<Waiter> w) {
    if (read_err_) return w->finish(read_err_);
    if (sock_closed_) return w->finish(Error::wrap(conn_label("read") + ": use of closed network connection", ws_closed_error()));
    if (reading_) return w->finish(Error("websocket: concurrent read"));
    reading_ = true;
    rbuf_.consume(rbuf_.size());
    arm_read_timer();
    read_step(out, std::move(w));
  }

  // Reads a message piece by piece; the size check here stands behind
  // Beast's check of each frame header.
  void read_step(WsMessage& out, std::shared_ptr<Waiter> w) {
    ws_.async_read_some(rbuf_, kReadChunk, [self = this->shared_from_this(), w, &out](error_code ec, size_t) {
      if (!ec && self->rbuf_.size() > self->read_max_) {
        self->read_err_ = Error("websocket: read limit exceeded");
        self->fail_with_close(websocket::close_code::too_big);
        self->end_read();
        return w->finish(self->read_err_);
      }
      if (!ec && !self->ws_.is_message_done()) return self->read_step(out, w);
      self->end_read();
      if (!ec) {
        out.binary = !self->ws_.got_text();
        out.data = beast::buffers_to_string(self->rbuf_.data());
        self->rbuf_.consume(self->rbuf_.size());
        return w->finish({});
      }
      self->read_err_ = self->read_error(ec);
      self->close_socket();
      w->finish(self->read_err_);
    });
  }

  void end_read() {
    reading_ = false;
    ++read_timer_gen_;
    read_timer_.cancel();
  }

  // Sends a close frame with `code` (best effort, briefly) and drops the
  // connection.
  void fail_with_close(websocket::close_code code) {
    if (sock_closed_ || close_started_ || !ws_.is_open()) return close_socket();
    close_started_ = true;
    open.store(false);
    aux_timer_.expires_after(std::chrono::seconds(1));
    aux_timer_.async_wait([self = this->shared_from_this()](error_code ec) {
      if (!ec) self->close_socket();
    });
    ws_.async_close(websocket::close_reason(code), [self = this->shared_from_this()](error_code) {
      self->aux_timer_.cancel();
      self->close_socket();
    });
  }

  Error read_error(const error_code& ec) {
    if (read_timed_out_) return Error::wrap(conn_label("read") + ": i/o timeout", ws_timeout_error());
    // Beast may report the teardown after a close frame rather than the
    // close itself; the frame having arrived is what counts.
    if (ec == websocket::error::closed || got_close_frame_) {
      const auto& r = ws_.reason();
      int code = r.code == websocket::close_code::none ? 1005 : static_cast<int>(r.code);
      std::string reason(r.reason.data(), r.reason.size());
      {
        std::lock_guard<std::mutex> lk(info_mu);
        peer_close = WsCloseStatus{code, reason};
      }
      return Error(close_error_text(code, reason));
    }
    if (dropped_.load() || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      return Error::wrap(conn_label("read") + ": use of closed network connection", ws_closed_error());
    }
    if (ec == websocket::error::message_too_big) return Error("websocket: read limit exceeded");
    if (ws_.next_layer().watch().bad_length()) return Error("websocket: frame length with its most significant bit set");
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated || ec == asio::error::connection_reset) {
      return Error(close_error_text(1006, "unexpected EOF"));
    }
    return Error(conn_label("read") + ": " + lower(ec.message()));
  }

  void arm_read_timer() {
    if (!reading_ || sock_closed_) return;
    ++read_timer_gen_;
    if (!read_deadline_) {
      read_timer_.cancel();
      return;
    }
    read_timer_.expires_at(*read_deadline_);
    read_timer_.async_wait([self = this->shared_from_this(), gen = read_timer_gen_](error_code ec) {
      if (ec || gen != self->read_timer_gen_ || !self->reading_) return;
      // The deadline passed with the read still waiting: the stream may be
      // mid-frame, so the only safe way to stop it is to drop the connection.
      self->read_timed_out_ = true;
      self->close_socket();
    });
  }

  // ---- write -------------------------------------------------------------

  void write_begin(std::string_view data, std::chrono::milliseconds timeout, std::shared_ptr<Waiter> w) {
    if (write_err_) return w->finish(write_err_);
    if (sock_closed_) return w->finish(Error::wrap(conn_label("write") + ": use of closed network connection", ws_closed_error()));
    if (close_started_ || !ws_.is_open()) return w->finish(Error::wrap("websocket: close sent", ws_close_sent_error()));
    write_timed_out_ = false;
    ++write_timer_gen_;
    write_timer_.expires_after(timeout);
    write_timer_.async_wait([self = this->shared_from_this(), gen = write_timer_gen_](error_code ec) {
      if (ec || gen != self->write_timer_gen_ || !self->writing_) return;
      self->write_timed_out_ = true;
      self->close_socket();
    });
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(data.data(), data.size()), [self = this->shared_from_this(), w](error_code ec, size_t) {
      self->writing_ = false;
      ++self->write_timer_gen_;
      self->write_timer_.cancel();
      if (!ec) return w->finish({});
      Error e = self->write_error(ec);
      // A failed write leaves the stream in an unknown state; later writes
      // get the same error and the connection goes down.
      self->write_err_ = e;
      self->close_socket();
      w->finish(e);
    });
  }

  Error write_error(const error_code& ec) {
    if (write_timed_out_) return Error::wrap(conn_label("write") + ": i/o timeout", ws_timeout_error());
    if (ec == websocket::error::closed) return Error::wrap("websocket: close sent", ws_close_sent_error());
    if (dropped_.load() || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) {
      return Error::wrap(conn_label("write") + ": use of closed network connection", ws_closed_error());
    }
    return Error(conn_label("write") + ": " + lower(ec.message()));
  }

  // ---- close -------------------------------------------------------------

  void close_begin(int code, const std::string& reason, std::chrono::milliseconds timeout, std::shared_ptr<Waiter> w) {
    if (sock_closed_) return w->finish(Error::wrap(conn_label("close") + ": use of closed network connection", ws_closed_error()));
    if (close_started_ || !ws_.is_open()) return w->finish(Error::wrap("websocket: close sent", ws_close_sent_error()));
    close_started_ = true;
    aux_timer_.expires_after(timeout);
    aux_timer_.async_wait([self = this->shared_from_this()](error_code ec) {
      if (ec) return;
      self->close_socket();
    });
    websocket::close_reason cr(static_cast<websocket::close_code>(code), beast::string_view(reason.data(), reason.size()));
    ws_.async_close(cr, [self = this->shared_from_this(), w](error_code ec) {
      self->aux_timer_.cancel();
      self->close_socket();
      if (ec && ec != asio::error::operation_aborted && ec != websocket::error::closed) {
        return w->finish(Error(self->conn_label("close") + ": " + lower(ec.message())));
      }
      w->finish({});
    });
  }

  Runtime& rt_;
  std::shared_ptr<ssl::context> tls_;
  asio::strand<asio::io_context::executor_type> strand_;
  Stream ws_;
  asio::steady_timer read_timer_;
  asio::steady_timer write_timer_;
  asio::steady_timer aux_timer_;  // dial limit, then close limit
  beast::flat_buffer rbuf_;
  std::mutex writer_mu_;
  std::atomic<bool> dropped_{false};

  // Strand-only state.
  std::optional<Clock::time_point> read_deadline_;
  uint64_t read_timer_gen_ = 0;
  uint64_t write_timer_gen_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  bool read_timed_out_ = false;
  bool write_timed_out_ = false;
  bool dial_timed_out_ = false;
  bool dial_canceled_ = false;
  bool dial_done_ = false;
  bool sock_closed_ = false;
  bool close_started_ = false;
  bool got_close_frame_ = false;
  size_t read_max_ = 0;
  Error read_err_;
  Error write_err_;
};

int family_of(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return AF_INET;
  return ss.ss_family;
}

template <bool kTls>
WsDialResult dial_with(const Context& caller, const Target& target, const WsDialOptions& options,
                       std::optional<Tunnel> proxy, Clock::time_point deadline, std::shared_ptr<ssl::context> tls) {
  WsDialResult result;
  if (caller.done()) {
    result.err = caller.err();
    return result;
  }
  const std::string& host = proxy ? proxy->host : target.host;
  uint16_t port = proxy ? proxy->port : target.port;
  auto [ctx, cancel] = with_deadline(caller, deadline);
  DialFunc dialer = options.dialer ? options.dialer : make_dialer(DialOptions{});
  DialResult tcp_res = dialer(ctx, host, port);
  cancel();
  if (caller.done()) {
    result.err = caller.err();
    return result;
  }
  if (tcp_res.err || !tcp_res.socket.valid()) {
    Error e = tcp_res.err ? tcp_res.err : Error("dial tcp: no connection");
    if (Clock::now() >= deadline || e.is(dial_timeout_error()) || e.is(context_deadline_exceeded())) {
      e = Error::wrap(e.message().find("i/o timeout") != std::string::npos ? e.message() : e.message() + ": i/o timeout",
                      ws_timeout_error());
    }
    result.err = proxy ? Error::wrap("proxy: " + proxy->display() + ": " + e.message(), e) : e;
    return result;
  }
  int fd = tcp_res.socket.release();
  auto conn = std::make_shared<Conn<kTls>>(Runtime::get(), std::move(tls));
  auto st = std::make_shared<typename Conn<kTls>::DialState>();
  st->target = target;
  st->options = options;
  st->proxy = std::move(proxy);
  st->deadline = deadline;
  st->waiter = std::make_shared<Waiter>();
  st->result = &result;
  conn->start_dial(fd, family_of(fd), st);
  Error err;
  {
    // Runs at once when the caller is already done.
    Context::Subscription stop = caller.on_done([conn] { conn->cancel_dial(); });
    err = st->waiter->wait();
  }
  if (!err) {
    result.conn = std::make_shared<WsConn>(conn);
  } else if (caller.done()) {
    result.err = caller.err();
  }
  return result;
}

}  // namespace

WsDialResult ws_dial(std::string_view url, const WsDialOptions& options) {
  return ws_dial(Context::background(), url, options);
}

WsDialResult ws_dial(const Context& ctx, std::string_view url, const WsDialOptions& options) {
  WsDialResult result;
  if (Runtime::get().on_io_thread()) {
    result.err = io_thread_misuse("dial");
    return result;
  }
  Target target;
  if ((result.err = parse_target(url, target))) return result;
  if ((result.err = check_headers(options.headers))) return result;
  if (options.subprotocol.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    result.err = Error("websocket: invalid subprotocol");
    return result;
  }
  std::optional<Tunnel> proxy;
  ProxyEnvironment env = options.proxy_env ? *options.proxy_env : ProxyEnvironment::from_process();
  if ((result.err = tunnel_for(env, target, proxy))) return result;
  Clock::time_point deadline = Clock::now() + options.handshake_timeout;
  if (target.tls) {
    Error err;
    auto tls = make_tls_context(options.extra_ca_file, err);
    if (!tls) {
      result.err = err;
      return result;
    }
    return dial_with<true>(ctx, target, options, std::move(proxy), deadline, std::move(tls));
  }
  return dial_with<false>(ctx, target, options, std::move(proxy), deadline, nullptr);
}

// ---------------------------------------------------------------------------

WsConn::WsConn(std::shared_ptr<Core> core) : core_(std::move(core)) {}

WsConn::~WsConn() { core_->drop(); }

Error WsConn::read(WsMessage& out) { return core_->read(out); }

std::optional<WsCloseStatus> WsConn::peer_close() const {
  std::lock_guard<std::mutex> lk(core_->info_mu);
  return core_->peer_close;
}

void WsConn::set_read_deadline(std::optional<Clock::time_point> deadline) { core_->set_read_deadline(deadline); }

Error WsConn::write_text(std::string_view data, std::chrono::milliseconds timeout) {
  return core_->write_text(data, timeout);
}

void WsConn::set_control_handler(ControlHandler handler) {
  std::lock_guard<std::mutex> lk(core_->info_mu);
  core_->control = std::move(handler);
}

Error WsConn::close(int code, std::string_view reason, std::chrono::milliseconds timeout) {
  if (Runtime::get().on_io_thread()) return io_thread_misuse("close");
  auto w = std::make_shared<Waiter>();
  core_->start_close(code, std::string(reason), timeout, w);
  return w->wait();
}

void WsConn::close_async(int code, std::string reason, std::chrono::milliseconds timeout) {
  core_->start_close(code, std::move(reason), timeout, std::make_shared<Waiter>());
}

void WsConn::drop() { core_->drop(); }

bool WsConn::is_open() const { return core_->open.load(); }

const std::string& WsConn::subprotocol() const { return core_->subprotocol; }
const std::string& WsConn::local_address() const { return core_->local_address; }
const std::string& WsConn::remote_address() const { return core_->remote_address; }

}  // namespace tv::net
