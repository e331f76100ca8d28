/*
 * Runs a loopback HTTP/1.1 server, plain or over TLS, with one accept thread that starts a thread
 * for each accepted connection. Each connection thread reads a request as the current body-reading
 * mode says, records it, takes its answer from the queue or the handler, and writes head and body
 * as the ScriptedResponse describes. One mutex and condition variable guard the queue, handler,
 * records, counters, open sockets and active feeds, and wake waiters on new requests, failed
 * handshakes and stop. The destructor sets stopping, shuts down the listener and open sockets,
 * drops active feeds, then joins the accept thread before the connection threads.
 */
#include "tests/support/https_server.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <set>
#include <thread>

namespace tv::testing {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Case-insensitive byte comparison used for header names; the cast to unsigned char keeps
// std::tolower defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Phrase for the status line when the script gives no reason; an unlisted code such as 418 gets
// the placeholder "Status".
std::string reason_for(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Chunk-size field of chunked encoding: lowercase hex without prefix, so 300 bytes gives "12c".
std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

}  // namespace

// Scans in the order the headers were sent, so with a repeated header the first value wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

// Every value of the header in the order sent; an empty vector when it is absent.
std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) out.push_back(v);
  }
  return out;
}

// Notifies after releasing the lock so the woken reader does not block again on mu_.
void EventFeed::push(std::string bytes) {
  {
    std::lock_guard lock(mu_);
    items_.push_back(std::move(bytes));
  }
  cv_.notify_all();
}

// Queued items are still handed out before the end, because next() checks items_ before finished_.
void EventFeed::finish() {
  {
    std::lock_guard lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
}

// A drop wins over queued items: next() returns nullopt with dropped set even if items remain.
void EventFeed::drop() {
  {
    std::lock_guard lock(mu_);
    dropped_ = true;
  }
  cv_.notify_all();
}

// Blocks until an item, a finish or a drop. For push("a") then finish(): the first call gives "a",
// the second nullopt with dropped false.
std::optional<std::string> EventFeed::next(bool& dropped) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !items_.empty() || finished_ || dropped_; });
  dropped = dropped_;
  if (dropped_) return std::nullopt;
  if (!items_.empty()) {
    std::string s = std::move(items_.front());
    items_.pop_front();
    return s;
  }
  return std::nullopt;
}

// The feed makes serve() send a chunked body; the headers mark it as a server-sent event stream.
ScriptedResponse event_stream(std::shared_ptr<EventFeed> feed) {
  ScriptedResponse r;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  r.feed = std::move(feed);
  return r;
}

struct HttpsServer::Impl {
  ServerOptions options;
  const TestPki* pki = nullptr;
  asio::io_context ioc;
  ssl::context ssl_ctx{ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  std::thread accept_thread;

  // mu guards the fields below; chunked_sent is atomic instead so chunked_bytes_sent() reads it
  // without the lock.
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  bool stopping = false;
  std::deque<ScriptedResponse> queue;
  std::function<ScriptedResponse(const RecordedRequest&)> handler;
  std::vector<RecordedRequest> requests;
  // Also the id of each connection: the first accepted is 1.
  int accepted = 0;
  int failed_handshakes = 0;
  std::vector<std::thread> connections;
  // Native handles of connections being served, so the destructor can shut them down and unblock
  // their reads.
  std::set<int> open_fds;
  std::set<std::shared_ptr<EventFeed>> active_feeds;
  std::vector<std::string> alpn_offers;
  BodyReading body_reading = BodyReading::kRecord;
  std::atomic<std::uint64_t> chunked_sent{0};

  // Parses the client's ALPN list, each name preceded by a one-byte length: bytes 2,'h','2' give
  // {"h2"}; a length running past inlen stops the parse. NOACK selects no protocol and lets the
  // handshake go on.
  static int on_alpn(SSL*, const unsigned char**, unsigned char*, const unsigned char* in, unsigned int inlen,
                     void* arg) {
    auto* self = static_cast<Impl*>(arg);
    std::vector<std::string> offers;
    for (unsigned int i = 0; i < inlen;) {
      unsigned int n = in[i++];
      if (i + n > inlen) break;
      offers.emplace_back(reinterpret_cast<const char*>(in + i), n);
      i += n;
    }
    std::lock_guard lock(self->mu);
    self->alpn_offers = std::move(offers);
    return SSL_TLSEXT_ERR_NOACK;
  }

  // Records the request before choosing the answer so wait_for_requests sees it; the queue wins
  // over the handler, and the handler runs outside the lock so it may call server methods that
  // take mu.
  ScriptedResponse next_answer(const RecordedRequest& req) {
    std::function<ScriptedResponse(const RecordedRequest&)> h;
    {
      std::lock_guard lock(mu);
      requests.push_back(req);
      if (!queue.empty()) {
        ScriptedResponse r = std::move(queue.front());
        queue.pop_front();
        cv.notify_all();
        return r;
      }
      h = handler;
    }
    cv.notify_all();
    if (h) return h(req);
    return ScriptedResponse{};
  }

  bool stopped() {
    std::lock_guard lock(mu);
    return stopping;
  }

  // Sleeps `d` unless the server stops first; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    // wait_for returns the predicate's value, so the result is true only when the full time passed
    // without a stop.
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }

  template <class Message>
  static void record_head(const Message& msg, RecordedRequest& rec) {
    rec.method = std::string(msg.method_string());
    rec.target = std::string(msg.target());
    auto q = rec.target.find('?');
    // Splits at the first '?': "/a?b=1" gives path "/a" and query "b=1"; without '?' the path is
    // the whole target and the query stays empty.
    rec.path = rec.target.substr(0, q);
    if (q != std::string::npos) rec.query = rec.target.substr(q + 1);
    for (const auto& f : msg) rec.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  }

  // Reads one request as `mode` says; false when the connection ended.
  template <class Stream>
  bool read_request(Stream& stream, beast::flat_buffer& buffer, BodyReading mode, RecordedRequest& rec,
                    bool& keep_alive) {
    beast::error_code ec;
    if (mode == BodyReading::kRecord) {
      http::request_parser<http::string_body> parser;
      // A body above 256 MiB or a head above 256 KiB fails the read, which ends the connection
      // unanswered.
      parser.body_limit(256ull * 1024 * 1024);
      parser.header_limit(256 * 1024);
      http::read(stream, buffer, parser, ec);
      if (ec) return false;
      auto& msg = parser.get();
      record_head(msg, rec);
      rec.body = std::move(msg.body());
      rec.body_length = rec.body.size();
      keep_alive = msg.keep_alive();
      return true;
    }
    // kDiscard and kAnswerFirst use a buffer_body parser with no body limit, so nothing but the
    // head is kept.
    http::request_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    parser.header_limit(256 * 1024);
    http::read_header(stream, buffer, parser, ec);
    if (ec) return false;
    record_head(parser.get(), rec);
    keep_alive = parser.get().keep_alive();
    // The body stays on the socket; serve() closes the connection after answering.
    if (mode == BodyReading::kAnswerFirst) return true;
    // One 1 MiB scratch buffer is reused for each read of the body.
    std::vector<char> chunk(1 << 20);
    while (!parser.is_done()) {
      parser.get().body().data = chunk.data();
      parser.get().body().size = chunk.size();
      http::read(stream, buffer, parser, ec);
      // need_buffer only means the scratch buffer filled up, not a failure.
      if (ec == http::error::need_buffer) ec = {};
      if (ec) return false;
      // The parser shrinks body().size by what it wrote, so the difference is this pass's bytes:
      // 1048576 - 1048000 = 576.
      rec.body_length += chunk.size() - parser.get().body().size;
    }
    return true;
  }

  template <class Stream>
  void serve(Stream& stream, int connection) {
    beast::flat_buffer buffer;
    for (;;) {
      BodyReading mode;
      {
        std::lock_guard lock(mu);
        // Read afresh for each request, so set_body_reading also affects later requests on open
        // connections.
        mode = body_reading;
      }
      RecordedRequest rec;
      bool keep_alive = true;
      if (!read_request(stream, buffer, mode, rec, keep_alive)) return;
      rec.connection = connection;
      // A body left unread ends the connection after the answer.
      const bool client_wants_close = !keep_alive || mode == BodyReading::kAnswerFirst;
      beast::error_code ec;

      ScriptedResponse r = next_answer(rec);
      // Returning lets the caller close the socket with no answer written.
      if (r.drop_without_answer) return;
      if (r.hang) {
        std::unique_lock lock(mu);
        // Waits for stop only; the connection stays open until then.
        cv.wait(lock, [&] { return stopping; });
        return;
      }
      // A delay cut short by stop ends the connection without an answer.
      if (r.delay.count() > 0 && !pause(r.delay)) return;

      std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                         (r.reason.empty() ? reason_for(r.status) : r.reason) + "\r\n";
      for (const auto& [n, v] : r.headers) head += n + ": " + v + "\r\n";
      // Any chunks, feed or endless chunk means chunked encoding and no Content-Length.
      const bool streaming = !r.chunks.empty() || r.feed || !r.endless_chunk.empty();
      if (streaming) {
        head += "Transfer-Encoding: chunked\r\n";
      } else if (r.status != 204 && r.status != 304 && rec.method != "HEAD") {
        head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
      }
      if (r.close_connection || client_wants_close) head += "Connection: close\r\n";
      head += "\r\n";

      asio::write(stream, asio::buffer(head), ec);
      if (ec) return;
      if (streaming) {
        // Empty data is skipped because a zero-size chunk would end the body early.
        auto write_chunk = [&](const std::string& data) {
          if (data.empty()) return true;
          std::string c = hex(data.size()) + "\r\n" + data + "\r\n";
          asio::write(stream, asio::buffer(c), ec);
          if (!ec) chunked_sent += data.size();
          return !ec;
        };
        bool first = true;
        for (const auto& c : r.chunks) {
          // The interval goes between chunks, not before the first.
          if (!first && r.chunk_interval.count() > 0 && !pause(r.chunk_interval)) return;
          first = false;
          if (!write_chunk(c)) return;
        }
        if (r.feed) {
          {
            // Registering under the lock with the stopping check means the destructor either drops
            // this feed or serve() returns here, so next() cannot block past a stop.
            std::lock_guard lock(mu);
            if (stopping) return;
            active_feeds.insert(r.feed);
          }
          bool dropped = false;
          while (auto item = r.feed->next(dropped)) {
            if (!write_chunk(*item)) break;
          }
          {
            std::lock_guard lock(mu);
            active_feeds.erase(r.feed);
          }
          // A drop or failed write ends the connection without the terminating chunk; a finished
          // feed goes on to the endless chunk and terminator.
          if (dropped || ec) return;
        }
        if (!r.endless_chunk.empty()) {
          for (;;) {
            // Without an interval, stop is checked before each chunk; a client that leaves shows
            // up as a write error.
            if (r.chunk_interval.count() > 0 ? !pause(r.chunk_interval) : stopped()) return;
            if (!write_chunk(r.endless_chunk)) return;
          }
        }
        asio::write(stream, asio::buffer(std::string("0\r\n\r\n")), ec);
        if (ec) return;
      } else if (rec.method != "HEAD") {
        std::string_view body = r.body;
        // Content-Length announces the whole body but only a prefix is sent: 100 bytes with
        // close_after 40 sends 40, then closes.
        if (r.close_after) body = body.substr(0, std::min(*r.close_after, body.size()));
        asio::write(stream, asio::buffer(body.data(), body.size()), ec);
        if (ec || r.close_after) return;
      }
      if (r.close_connection || client_wants_close) return;
    }
  }

  void run_connection(tcp::socket sock, int connection) {
    const int fd = sock.native_handle();
    {
      std::lock_guard lock(mu);
      // Checking stopping before registering the fd keeps the destructor from missing a socket it
      // must shut down.
      if (stopping) return;
      open_fds.insert(fd);
    }
    if (options.tls) {
      beast::ssl_stream<tcp::socket> stream(std::move(sock), ssl_ctx);
      beast::error_code ec;
      stream.handshake(ssl::stream_base::server, ec);
      if (ec) {
        std::lock_guard lock(mu);
        // Counted under the lock and notified so wait_for_failed_handshakes wakes.
        ++failed_handshakes;
        cv.notify_all();
      } else {
        serve(stream, connection);
        stream.shutdown(ec);
      }
      std::lock_guard lock(mu);
      open_fds.erase(fd);
      // The socket closes when `stream` goes out of scope, after this lock.
    } else {
      serve(sock, connection);
      std::lock_guard lock(mu);
      open_fds.erase(fd);
    }
  }

  void accept_loop() {
    for (;;) {
      tcp::socket sock(ioc);
      beast::error_code ec;
      acceptor.accept(sock, ec);
      std::lock_guard lock(mu);
      // After stop the shut-down acceptor makes accept fail; stopping is checked first so that
      // error ends the loop, while other accept errors are retried.
      if (stopping) return;
      if (ec) continue;
      // The head and the body go out as separate writes: without this the
      // body would wait for the client's delayed acknowledgement.
      sock.set_option(tcp::no_delay(true), ec);
      int id = ++accepted;
      cv.notify_all();
      // The thread is stored under the lock; the destructor collects the list only after this loop
      // has ended.
      connections.emplace_back([this, s = std::move(sock), id]() mutable { run_connection(std::move(s), id); });
    }
  }
};

HttpsServer::HttpsServer(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  // A null pki in the options falls back to default_pki().
  impl_->pki = options.pki ? options.pki : &default_pki();
  if (options.tls) {
    auto& ctx = impl_->ssl_ctx;
    ctx.use_certificate_chain_file(impl_->pki->server_cert_path);
    ctx.use_private_key_file(impl_->pki->server_key_path, ssl::context::pem);
    SSL_CTX* native = ctx.native_handle();
    // impl_ outlives the context's use, so the raw pointer passed as the callback argument stays
    // valid.
    SSL_CTX_set_alpn_select_cb(native, &Impl::on_alpn, impl_.get());
    if (options.tls_mode == TlsMode::tls11_only) {
      // TLS 1.1 is below OpenSSL's default security level; lower it so the
      // server really offers 1.1 and nothing newer.
      SSL_CTX_set_security_level(native, 0);
      SSL_CTX_set_cipher_list(native, "DEFAULT:@SECLEVEL=0");
      SSL_CTX_set_min_proto_version(native, TLS1_1_VERSION);
      SSL_CTX_set_max_proto_version(native, TLS1_1_VERSION);
    } else {
      // Only a minimum is set, so both 1.2 and 1.3 can be negotiated.
      SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    }
  }
  // Port 0 lets the system pick a free port, read back into port_ before the accept thread starts.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

HttpsServer::~HttpsServer() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    // Wake the accept call and every connection blocked in a read.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    // Shutting each open socket wakes its blocked read, so every connection thread can return and
    // be joined.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    for (const auto& feed : impl_->active_feeds) feed->drop();
  }
  impl_->cv.notify_all();
  // Joined first so the connections list no longer grows when it is taken below.
  impl_->accept_thread.join();
  {
    std::lock_guard lock(impl_->mu);
    threads = std::move(impl_->connections);
  }
  for (auto& t : threads) t.join();
}

std::string HttpsServer::url(std::string_view path) const { return url_for_host("127.0.0.1", path); }

std::string HttpsServer::url_for_host(std::string_view host, std::string_view path) const {
  return std::string(impl_->options.tls ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_) +
         std::string(path);
}

const std::string& HttpsServer::ca_file() const { return impl_->pki->ca_cert_path; }

void HttpsServer::enqueue(ScriptedResponse response) {
  std::lock_guard lock(impl_->mu);
  impl_->queue.push_back(std::move(response));
}

void HttpsServer::set_handler(std::function<ScriptedResponse(const RecordedRequest&)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

void HttpsServer::set_body_reading(BodyReading mode) {
  std::lock_guard lock(impl_->mu);
  impl_->body_reading = mode;
}

// Returns a copy taken under the lock, so it stays valid while connections keep recording.
std::vector<RecordedRequest> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

std::size_t HttpsServer::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests.size();
}

bool HttpsServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  // Wakes on each request recorded in next_answer; true as soon as at least n are recorded.
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->requests.size() >= n; });
}

int HttpsServer::connections_accepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

std::uint64_t HttpsServer::chunked_bytes_sent() const { return impl_->chunked_sent.load(); }

int HttpsServer::handshakes_failed() const {
  std::lock_guard lock(impl_->mu);
  return impl_->failed_handshakes;
}

std::vector<std::string> HttpsServer::alpn_offered() const {
  std::lock_guard lock(impl_->mu);
  return impl_->alpn_offers;
}

bool HttpsServer::wait_for_failed_handshakes(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] { return impl_->failed_handshakes >= n; });
}

}  // namespace tv::testing
