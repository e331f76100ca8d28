/*
 * Runs the proxy on its own thread, which drives one asio io_context. The constructor binds an
 * ephemeral loopback port and starts an accept loop; each accepted connection becomes a Tunnel
 * that reads a request header, records it, connects upstream and then pumps bytes both ways.
 * targets and authorizations are written on the I/O thread and read by test threads, so they sit
 * behind the mutex. The destructor posts the shutdown onto the I/O thread and joins it.
 */
#include "tests/support/connect_proxy.h"

#include <array>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace tv::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct ConnectProxy::Impl {
  Options options;
  asio::io_context ioc;
  // Keeps ioc.run() from returning while no operation is pending; the destructor resets it so that
  // run can end.
  asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(ioc)};
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  std::thread thread;
  mutable std::mutex mu;
  std::vector<std::string> targets;
  std::vector<std::string> authorizations;
  // Weak, so a tunnel's sockets are freed once its handlers finish, while the destructor can still
  // close any that remain open.
  std::vector<std::weak_ptr<tcp::socket>> sockets;  // I/O thread only

  void accept_next();
};

namespace {

// Copies one direction of the tunnel until either side closes.
void pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to) {
  // The buffer is shared with the handler so it outlives this call; each pass reads at most 16384
  // bytes and writes all of them before reading again.
  auto buf = std::make_shared<std::array<char, 16384>>();
  from->async_read_some(asio::buffer(*buf), [from, to, buf](error_code ec, size_t n) {
    if (ec) {
      error_code ignored;
      // A read error or end of stream half-closes the other socket's sending side, passing the end
      // on while the opposite pump may still run.
      to->shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    asio::async_write(*to, asio::buffer(buf->data(), n), [from, to](error_code ec2, size_t) {
      if (ec2) {
        error_code ignored;
        // Closes the source so this direction stops; the opposite pump's next write to that socket
        // then fails.
        from->close(ignored);
        return;
      }
      pump(from, to);
    });
  });
}

struct Tunnel : std::enable_shared_from_this<Tunnel> {
  ConnectProxy::Impl* proxy;
  std::shared_ptr<tcp::socket> client;
  std::shared_ptr<tcp::socket> upstream;
  beast::flat_buffer buf;
  http::request_parser<http::empty_body> parser;

  Tunnel(ConnectProxy::Impl* p, tcp::socket s)
      : proxy(p), client(std::make_shared<tcp::socket>(std::move(s))), upstream(std::make_shared<tcp::socket>(p->ioc)) {
    // Runs inside the accept handler, so this push stays on the I/O thread as sockets requires.
    proxy->sockets.push_back(client);
    proxy->sockets.push_back(upstream);
  }

  void reply(std::string text, bool then_tunnel) {
    // self and data are captured so that the Tunnel and the reply text live until the write
    // completes.
    auto self = shared_from_this();
    auto data = std::make_shared<std::string>(std::move(text));
    asio::async_write(*client, asio::buffer(*data), [self, data, then_tunnel](error_code ec, size_t) {
      if (ec || !then_tunnel) {
        error_code ignored;
        self->client->shutdown(tcp::socket::shutdown_both, ignored);
        self->client->close(ignored);
        return;
      }
      // After the 200, one pump runs per direction; the pumps hold both sockets, so the Tunnel
      // itself can be freed.
      pump(self->client, self->upstream);
      pump(self->upstream, self->client);
    });
  }

  void start() {
    auto self = shared_from_this();
    http::async_read_header(*client, buf, parser, [self](error_code ec, size_t) {
      if (ec) return;
      const auto& req = self->parser.get();
      std::string target(req.target());
      {
        std::lock_guard<std::mutex> lk(self->proxy->mu);
        // Every request is recorded, including ones that are not CONNECT and refused ones; a
        // missing Proxy-Authorization is stored as an empty string.
        self->proxy->targets.push_back(target);
        self->proxy->authorizations.emplace_back(req[http::field::proxy_authorization]);
      }
      if (req.method() != http::verb::connect) {
        return self->reply("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n", false);
      }
      if (int status = self->proxy->options.refuse_status; status != 0) {
        return self->reply("HTTP/1.1 " + std::to_string(status) + " Refused\r\nContent-Length: 0\r\n\r\n", false);
      }
      uint16_t port = self->proxy->options.upstream_port;
      if (port == 0) {
        // Takes the text after the last colon, so "example.test:443" gives 443; whatever the host,
        // the connection goes to 127.0.0.1.
        size_t colon = target.rfind(':');
        port = colon == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(target.substr(colon + 1)));
      }
      tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
      self->upstream->async_connect(ep, [self](error_code ec2) {
        if (ec2) return self->reply("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n", false);
        self->reply("HTTP/1.1 200 Connection established\r\n\r\n", true);
      });
    });
  }
};

}  // namespace

void ConnectProxy::Impl::accept_next() {
  acceptor.async_accept([this](error_code ec, tcp::socket sock) {
    if (ec) return;
    // The Tunnel stays alive through the handlers that start installs.
    std::make_shared<Tunnel>(this, std::move(sock))->start();
    accept_next();
  });
}

ConnectProxy::ConnectProxy() : ConnectProxy(Options{}) {}

ConnectProxy::ConnectProxy(Options options) : impl_(std::make_shared<Impl>()) {
  impl_->options = options;
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_next();
  // Captures the raw Impl; the destructor joins this thread before impl_ is released.
  impl_->thread = std::thread([impl = impl_.get()] { impl->ioc.run(); });
}

ConnectProxy::~ConnectProxy() {
  // Closing runs on the I/O thread because sockets is touched only there; once the pending
  // operations finish, dropping the work guard lets run return.
  asio::post(impl_->ioc, [impl = impl_.get()] {
    error_code ec;
    impl->acceptor.close(ec);
    for (auto& w : impl->sockets) {
      if (auto s = w.lock()) s->close(ec);
    }
  });
  impl_->work.reset();
  impl_->thread.join();
}

uint16_t ConnectProxy::port() const { return impl_->port; }

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->targets;
}

std::vector<std::string> ConnectProxy::authorizations() const {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->authorizations;
}

}  // namespace tv::testing
