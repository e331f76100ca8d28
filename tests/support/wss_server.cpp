#include "tests/support/wss_server.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace tv::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

struct Session;

}  // namespace

std::string WsUpgradeRecord::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return {};
}

struct WssServer::Impl {
  Options options;
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(ioc)};
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<WsUpgradeRecord> requests;
  std::map<int, std::vector<WsFrameRecord>> frames;
  std::map<int, bool> ended;
  std::vector<int> upgraded;  // session indices, in upgrade order
  size_t accepted = 0;
  size_t max_live = 0;

  // Caller holds mu.
  size_t live_locked() const {
    size_t n = 0;
    for (int i : upgraded) {
      auto it = ended.find(i);
      if (it == ended.end() || !it->second) ++n;
    }
    return n;
  }

  // I/O-thread only.
  std::map<int, std::shared_ptr<Session>> sessions;
  int next_index = 0;
  std::vector<std::shared_ptr<Session>> held;  // upgrades waiting for release_upgrades()
  bool holding = false;

  void accept_next();
  int resolve_session(int session) const;

  template <class F>
  void run_on_io(F f) {
    std::promise<void> done;
    asio::post(ioc, [&] {
      f();
      done.set_value();
    });
    done.get_future().wait();
  }
};

namespace {

struct Session : std::enable_shared_from_this<Session> {
  using TlsWs = websocket::stream<beast::ssl_stream<tcp::socket>>;
  using PlainWs = websocket::stream<tcp::socket>;

  WssServer::Impl* srv;
  int index;
  std::unique_ptr<TlsWs> tls_ws;
  std::unique_ptr<PlainWs> plain_ws;
  beast::flat_buffer buf;
  http::request<http::string_body> req;
  asio::steady_timer delay;
  beast::flat_buffer rbuf;
  struct Out {
    WsFrameKind kind;
    std::string data;
    int code;
    std::function<void()> done;
    bool raw = false;
  };
  std::vector<Out> queue;
  bool sending = false;
  bool open = false;
  bool close_recorded = false;
  bool ended = false;

  Session(WssServer::Impl* s, int i, tcp::socket sock) : srv(s), index(i), delay(s->ioc) {
    if (s->options.tls) {
      tls_ws = std::make_unique<TlsWs>(std::move(sock), s->tls);
    } else {
      plain_ws = std::make_unique<PlainWs>(std::move(sock));
    }
  }

  template <class F>
  void with_ws(F&& f) {
    if (tls_ws) {
      f(*tls_ws);
    } else {
      f(*plain_ws);
    }
  }

  tcp::socket& sock() {
    if (tls_ws) return beast::get_lowest_layer(*tls_ws);
    return beast::get_lowest_layer(*plain_ws);
  }

  void mark_ended() {
    open = false;
    ended = true;
    std::lock_guard<std::mutex> lk(srv->mu);
    srv->ended[index] = true;
    srv->cv.notify_all();
  }

  void record(WsFrameRecord f) {
    std::lock_guard<std::mutex> lk(srv->mu);
    srv->frames[index].push_back(std::move(f));
    srv->cv.notify_all();
  }

  // The peer's close frame. Beast reports it through the control callback
  // only when a read is in progress, and not at all to its own close
  // operation, so every path that may have consumed it calls this.
  void record_peer_close() {
    if (close_recorded) return;
    with_ws([&](auto& w) {
      const auto& r = w.reason();
      if (r.code == websocket::close_code::none && r.reason.empty()) return;
      close_recorded = true;
      record({WsFrameKind::close, std::string(r.reason.data(), r.reason.size()),
              r.code == websocket::close_code::none ? 1005 : static_cast<int>(r.code)});
    });
  }

  void start() {
    if (srv->options.hang_before_tls) return;
    if (tls_ws) {
      tls_ws->next_layer().async_handshake(ssl::stream_base::server, [self = shared_from_this()](error_code ec) {
        if (ec) return self->mark_ended();
        self->read_request();
      });
    } else {
      read_request();
    }
  }

  void read_request() {
    auto self = shared_from_this();
    auto on_read = [self](error_code ec, size_t) {
      if (ec) return self->mark_ended();
      WsUpgradeRecord rec;
      rec.target = std::string(self->req.target());
      for (const auto& f : self->req) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      if (self->tls_ws) {
        const char* sni = SSL_get_servername(self->tls_ws->next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
        if (sni != nullptr) rec.sni = sni;
      }
      {
        std::lock_guard<std::mutex> lk(self->srv->mu);
        self->srv->requests.push_back(std::move(rec));
        self->srv->cv.notify_all();
      }
      if (self->srv->options.hang_before_upgrade) return;
      if (self->srv->holding) {
        self->srv->held.push_back(self);
        return;
      }
      if (self->srv->options.upgrade_delay.count() > 0) {
        self->delay.expires_after(self->srv->options.upgrade_delay);
        self->delay.async_wait([self](error_code e) {
          if (!e) self->answer();
        });
        return;
      }
      self->answer();
    };
    if (tls_ws) {
      http::async_read(tls_ws->next_layer(), buf, req, on_read);
    } else {
      http::async_read(plain_ws->next_layer(), buf, req, on_read);
    }
  }

  void answer() {
    auto self = shared_from_this();
    if (int status = srv->options.refuse_status; status != 0) {
      auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
      res->set(http::field::content_type, "text/plain");
      res->body() = "upgrade refused";
      res->prepare_payload();
      res->keep_alive(false);
      auto after = [self, res](error_code, size_t) {
        error_code ec;
        self->sock().shutdown(tcp::socket::shutdown_both, ec);
        self->sock().close(ec);
        self->mark_ended();
      };
      if (tls_ws) {
        http::async_write(tls_ws->next_layer(), *res, after);
      } else {
        http::async_write(plain_ws->next_layer(), *res, after);
      }
      return;
    }
    std::string offered(req[http::field::sec_websocket_protocol]);
    std::string answer_proto = srv->options.answer_subprotocol.value_or(offered);
    with_ws([&](auto& ws) {
      // The session counts as upgraded once its 101 is built, before it is
      // sent: a client may act on the 101 before the accept completes here,
      // and frames sent to it meanwhile wait in the queue.
      ws.set_option(websocket::stream_base::decorator([this, answer_proto](websocket::response_type& res) {
        if (!answer_proto.empty()) res.set(http::field::sec_websocket_protocol, answer_proto);
        if (res.result() != http::status::switching_protocols) return;
        std::lock_guard<std::mutex> lk(srv->mu);
        srv->upgraded.push_back(index);
        srv->max_live = std::max(srv->max_live, srv->live_locked());
        srv->cv.notify_all();
      }));
      ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
      ws.read_message_max(64u << 20);
      ws.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        WsFrameRecord f{WsFrameKind::ping, std::string(payload.data(), payload.size()), 0};
        if (kind == websocket::frame_type::pong) f.kind = WsFrameKind::pong;
        if (kind == websocket::frame_type::close) return record_peer_close();
        record(std::move(f));
      });
      ws.async_accept(req, [self](error_code ec) {
        if (ec) return self->mark_ended();
        self->open = true;
        if (self->srv->options.read_frames) self->read_loop();
        self->pump();
      });
    });
  }

  void read_loop() {
    auto self = shared_from_this();
    with_ws([&](auto& ws) {
      ws.async_read(rbuf, [self, &ws](error_code ec, size_t) {
        if (ec) {
          if (ec == websocket::error::closed) self->record_peer_close();
          error_code ignored;
          self->sock().close(ignored);
          return self->mark_ended();
        }
        self->record({ws.got_text() ? WsFrameKind::text : WsFrameKind::binary,
                      beast::buffers_to_string(self->rbuf.data()), 0});
        self->rbuf.consume(self->rbuf.size());
        self->read_loop();
      });
    });
  }

  void enqueue(Out out) {
    queue.push_back(std::move(out));
    pump();
  }

  void pump() {
    if (!open || sending || queue.empty()) return;
    Out out = std::move(queue.front());
    queue.erase(queue.begin());
    sending = true;
    auto self = shared_from_this();
    bool closing = out.kind == WsFrameKind::close;
    auto done = [self, cb = out.done, closing](error_code) {
      self->sending = false;
      if (closing) self->record_peer_close();
      if (cb) cb();
      self->pump();
    };
    if (out.raw) {
      auto data = std::make_shared<std::string>(std::move(out.data));
      auto wrote = [done, data](error_code ec, size_t) { done(ec); };
      if (tls_ws) {
        asio::async_write(tls_ws->next_layer(), asio::buffer(*data), wrote);
      } else {
        asio::async_write(plain_ws->next_layer(), asio::buffer(*data), wrote);
      }
      return;
    }
    with_ws([&](auto& ws) {
      switch (out.kind) {
        case WsFrameKind::ping:
          ws.async_ping(websocket::ping_data(out.data.c_str()), done);
          break;
        case WsFrameKind::close:
          ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(out.code),
                                                 beast::string_view(out.data)),
                         done);
          break;
        default: {
          auto data = std::make_shared<std::string>(std::move(out.data));
          ws.text(true);
          ws.async_write(asio::buffer(*data), [done, data](error_code ec, size_t) { done(ec); });
          break;
        }
      }
    });
  }

  void drop() {
    error_code ec;
    sock().shutdown(tcp::socket::shutdown_both, ec);
    sock().close(ec);
  }
};

}  // namespace

void WssServer::Impl::accept_next() {
  acceptor.async_accept([this](error_code ec, tcp::socket sock) {
    if (ec) return;
    int index = next_index++;
    {
      std::lock_guard<std::mutex> lk(mu);
      ++accepted;
      cv.notify_all();
    }
    auto s = std::make_shared<Session>(this, index, std::move(sock));
    sessions[index] = s;
    s->start();
    accept_next();
  });
}

int WssServer::Impl::resolve_session(int session) const {
  std::lock_guard<std::mutex> lk(mu);
  if (session >= 0) return session;
  if (upgraded.empty()) throw std::logic_error("WssServer: no upgraded session");
  return upgraded.back();
}

WssServer::WssServer() : WssServer(Options{}) {}

WssServer::WssServer(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  const TestPki& pki = impl_->options.pki ? *impl_->options.pki : default_pki();
  impl_->tls.use_certificate_chain(asio::buffer(pki.server_cert_pem));
  impl_->tls.use_private_key(asio::buffer(pki.server_key_pem), ssl::context::pem);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), impl_->options.port);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_next();
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

WssServer::~WssServer() {
  impl_->run_on_io([impl = impl_.get()] {
    error_code ec;
    impl->acceptor.close(ec);
    for (auto& [i, s] : impl->sessions) s->drop();
  });
  impl_->work.reset();
  impl_->ioc.stop();
  impl_->thread.join();
  // Sessions hold a pointer to the server; release them before it goes.
  impl_->sessions.clear();
}

uint16_t WssServer::port() const { return impl_->port; }

std::string WssServer::url(std::string_view path_and_query) const { return url_for_host("127.0.0.1", path_and_query); }

std::string WssServer::url_for_host(std::string_view host, std::string_view path_and_query) const {
  return std::string(impl_->options.tls ? "wss://" : "ws://") + std::string(host) + ":" + std::to_string(impl_->port) +
         std::string(path_and_query);
}

bool WssServer::wait_upgrades(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(impl_->mu);
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->upgraded.size() >= n; });
}

bool WssServer::wait_requests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lk(impl_->mu);
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->requests.size() >= n; });
}

bool WssServer::wait_frames(const std::function<bool(const std::vector<WsFrameRecord>&)>& pred,
                            std::chrono::milliseconds timeout, int session) const {
  int s = impl_->resolve_session(session);
  std::unique_lock<std::mutex> lk(impl_->mu);
  return impl_->cv.wait_for(lk, timeout, [&] { return pred(impl_->frames[s]); });
}

bool WssServer::wait_ended(std::chrono::milliseconds timeout, int session) const {
  int s = impl_->resolve_session(session);
  std::unique_lock<std::mutex> lk(impl_->mu);
  return impl_->cv.wait_for(lk, timeout, [&] { return impl_->ended[s]; });
}

std::vector<WsUpgradeRecord> WssServer::requests() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->requests;
}

std::vector<WsFrameRecord> WssServer::frames(int session) const {
  int s = impl_->resolve_session(session);
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->frames[s];
}

size_t WssServer::accepted() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->accepted;
}

std::vector<int> WssServer::upgraded_sessions() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->upgraded;
}

size_t WssServer::live() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->live_locked();
}

size_t WssServer::max_live() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->max_live;
}

namespace {

void send_on(WssServer::Impl& impl, int session, WsFrameKind kind, std::string data, int code, bool raw = false) {
  int s = impl.resolve_session(session);
  // Handed over, not awaited: a peer that does not read must not hang the test.
  impl.run_on_io([&] {
    auto it = impl.sessions.find(s);
    if (it == impl.sessions.end() || it->second->ended) return;
    it->second->enqueue({kind, std::move(data), code, nullptr, raw});
  });
}

}  // namespace

void WssServer::send_text(std::string text, int session) {
  send_on(*impl_, session, WsFrameKind::text, std::move(text), 0);
}

void WssServer::send_ping(std::string payload, int session) {
  send_on(*impl_, session, WsFrameKind::ping, std::move(payload), 0);
}

void WssServer::send_close(int code, std::string reason, int session) {
  send_on(*impl_, session, WsFrameKind::close, std::move(reason), code);
}

void WssServer::send_raw(std::string bytes, int session) {
  send_on(*impl_, session, WsFrameKind::binary, std::move(bytes), 0, true);
}

void WssServer::drop(int session) {
  int s = impl_->resolve_session(session);
  impl_->run_on_io([&] {
    auto it = impl_->sessions.find(s);
    if (it != impl_->sessions.end()) it->second->drop();
  });
}

void WssServer::hold_upgrades() {
  impl_->run_on_io([impl = impl_.get()] { impl->holding = true; });
}

void WssServer::release_upgrades() {
  impl_->run_on_io([impl = impl_.get()] {
    impl->holding = false;
    std::vector<std::shared_ptr<Session>> held = std::move(impl->held);
    for (auto& s : held) s->answer();
  });
}

}  // namespace tv::testing
