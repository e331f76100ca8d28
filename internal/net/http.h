#pragma once
// The HTTP client: requests and responses as values, a Transport that sends
// one request (CurlTransport, over libcurl, with every connection opened by
// the dial seam), and a Client on top that adds default headers, the cookie
// jar, an overall time limit and, when asked for, redirect following with a
// policy consulted on every hop.
//
// Redirects are never followed by default: the 3xx response is the answer.
// Response bodies are read on demand; one read whole into memory has a
// bound (kMaxBodyBytes unless the caller names its own). A response closed
// before its end keeps its HTTP/1.x connection when the rest is small (read
// and thrown away in the background); otherwise the connection is dropped.
// Nothing here ever turns certificate verification off.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/net/dial.h"
#include "internal/net/proxy.h"

namespace tv::net {

// ---------------------------------------------------------------------------
// Headers

// An ordered header list. Names compare without case; repeated names keep
// all their values in order; names are stored as given.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  void add(std::string name, std::string value);
  // Replaces every value of `name` by `value` (placed where the first was).
  void set(std::string name, std::string value);
  void remove(std::string_view name);
  bool has(std::string_view name) const;
  // The first value of `name`, or "".
  std::string get(std::string_view name) const;
  std::vector<std::string> values(std::string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

// Refuses a header that could split or smuggle a request: a name that is not
// an HTTP token, or a value holding CR, LF or NUL.
Error validate_header(std::string_view name, std::string_view value);

// The standard reason phrase of a status code ("Not Found"), "" if unknown.
std::string_view status_text(int code);

// ---------------------------------------------------------------------------
// Request bodies

// A pull source of request body bytes.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Fills up to `size` bytes of `buf` and sets `got`; got == 0 with no error
  // is the end. An error ends the upload, and it is what the sender gets.
  virtual Error read(char* buf, std::size_t size, std::size_t& got) = 0;
};

class RequestBody {
 public:
  RequestBody() = default;  // no body

  static RequestBody from_string(std::string bytes);
  // `length` bytes of the file at `path` (a shorter file fails the upload).
  static RequestBody from_file(std::string path, std::uint64_t length);
  // `length` bytes of the open file `fd` from its start, never more (a
  // shorter file fails the upload). The body keeps a duplicate of the
  // descriptor, so the caller may close its own at any time, and reads by
  // offset, so the caller's file position is left alone. Nothing is opened
  // by name: a file swapped on disk after the caller checked it is not read.
  static RequestBody from_descriptor(int fd, std::uint64_t length);
  // A body of unknown length (sent chunked on HTTP/1.1). `open` makes a fresh
  // source each time the body is sent, so the request can be sent again.
  static RequestBody from_stream(std::function<std::unique_ptr<BodySource>()> open);
  // A body of unknown length that can be sent only once.
  static RequestBody from_source(std::unique_ptr<BodySource> source);

  bool empty() const { return !state_; }
  // True when the body can be produced again (memory, file, descriptor,
  // from_stream).
  bool replayable() const;
  std::optional<std::uint64_t> length() const;
  // A fresh reader of the bytes; an error for a one-shot source already taken.
  Error open(std::unique_ptr<BodySource>& out) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  RequestBody body;
  // Called as the body goes out: bytes sent so far and the total (-1 when unknown).
  std::function<void(std::uint64_t sent, std::int64_t total)> upload_progress;
};

// ---------------------------------------------------------------------------
// Responses

// The most bytes of one reply body read whole into memory (read_all) when
// the caller names no bound of its own: generous for any reply of the
// program's services, and the end of a reply that never ends.
inline constexpr std::size_t kMaxBodyBytes = 32 * 1024 * 1024;

// Where a response's body bytes come from.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // As BodySource::read. Blocks until bytes arrive, the body ends or fails.
  virtual Error read(char* buf, std::size_t size, std::size_t& got) = 0;
  // Stops reading; the rest is discarded. Safe from any thread, also while
  // another thread is blocked in read (which then fails).
  virtual void close() = 0;
};

// A body held in memory (for responses made by wrappers and tests).
std::shared_ptr<BodyReader> memory_body(std::string bytes);

// Whether `status` is a success: 200 to 299.
constexpr bool is_success(std::int64_t status) { return status >= 200 && status <= 299; }

// A response belongs to one thread at a time; to stop a read blocked in
// another thread, cancel the request's context.
class Response {
 public:
  int status = 0;
  std::string reason;     // as the server sent it; HTTP/2 carries none
  int http_version = 11;  // 10, 11 or 20
  Headers headers;
  std::string url;        // the URL this response answers

  Response() = default;
  Response(Response&&) noexcept = default;
  Response& operator=(Response&&) noexcept;
  ~Response();

  // "404 Not Found": the status and the server's reason, or the standard
  // reason phrase where the server gave none.
  std::string status_line() const;

  void set_body(std::shared_ptr<BodyReader> body) { body_ = std::move(body); }
  bool has_body() const { return static_cast<bool>(body_) || !pushback_.empty(); }

  // Reads up to `size` bytes; got == 0 without error is the end.
  Error read(char* buf, std::size_t size, std::size_t& got);
  // Appends at most `limit` bytes; `more` tells whether bytes were left.
  Error read_at_most(std::size_t limit, std::string& out, bool* more = nullptr);
  // Appends the whole body. A body longer than `limit` fails with an error
  // that names the limit and wraps body_too_large_error() (the bytes up to
  // the limit are kept in `out`); a body cut short, or one still arriving
  // when the request's deadline or cancellation ends it, fails with the
  // transfer's error.
  Error read_all(std::string& out, std::size_t limit = kMaxBodyBytes);
  // The head of a refused reply: at most `limit` bytes, the ones that
  // arrived before a read error too (they still explain the refusal); the
  // response is closed after it.
  std::string close_after_head(std::size_t limit);
  // The Content-Length the server declared, when it is a decimal number;
  // one too large for 64 bits reads as the largest value, above any bound.
  std::optional<std::uint64_t> declared_length() const;
  // Puts bytes back: the next reads yield them before the rest.
  void unread(std::string bytes);
  // Discards the rest of the body and releases the connection. Idempotent.
  void close();
  // Runs `fn` when the response is closed or destroyed.
  void on_close(std::function<void()> fn) { closers_.push_back(std::move(fn)); }

 private:
  std::shared_ptr<BodyReader> body_;
  std::string pushback_;
  std::vector<std::function<void()>> closers_;
};

struct HttpResult {
  Response response;  // meaningful only without err
  Error err;
};

// ---------------------------------------------------------------------------
// Errors (compare with Error::is)

const Error& body_too_large_error();       // "http: response body too large"
const Error& header_timeout_error();       // "timeout awaiting response headers"
const Error& tls_handshake_timeout_error();  // "TLS handshake timeout"
const Error& tls_error();                  // every TLS failure wraps this
const Error& invalid_request_error();      // refused before anything was sent
const Error& body_closed_error();          // read after close
// A dial, TLS or header time limit, an overall deadline or a context
// deadline.
bool is_timeout(const Error& err);

// ---------------------------------------------------------------------------
// Transports

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends one request and returns once the response headers arrived; the
  // body is then read from the response. Never follows redirects.
  virtual HttpResult round_trip(const Context& ctx, const Request& request) = 0;
};

struct TransportOptions {
  std::chrono::milliseconds connect_timeout{30000};
  std::chrono::milliseconds tls_handshake_timeout{10000};
  // From the end of the request body to the response headers; zero: none.
  std::chrono::milliseconds response_header_timeout{0};
  std::chrono::seconds keep_alive{30};
  // Reuse connections; off: one new connection per request, closed after it.
  bool keep_alives = true;
  int max_idle_per_host = 10;
  int max_idle_total = 100;
  std::chrono::seconds idle_timeout{90};
  bool http2 = true;
  // HTTPS_PROXY / HTTP_PROXY / NO_PROXY; loopback is never proxied.
  bool proxy_from_environment = true;
  // The proxy settings to use instead of the process environment.
  std::optional<ProxyEnvironment> proxy_environment{};
  // A PEM file of certificates trusted in addition to the system's (tests).
  std::string extra_ca_file{};
  // How connections are opened; default: dial() with connect_timeout and keep_alive.
  DialFunc dial{};
  // The longest the transport's engine sleeps, while a request is under
  // way, when curl names nothing to wait for. Only a backstop: everything the
  // engine waits for wakes it, so no transfer may ever wait for this to run
  // out. With no request under way the engine sleeps until woken.
  std::chrono::milliseconds engine_poll_limit{1000};
};

// The libcurl transport. Safe for concurrent use by many threads; parallel
// requests share its connections (HTTP/2 multiplexing, HTTP/1.1 reuse). Its
// engine thread ("http-engine"), and curl's and OpenSSL's initialisation,
// start with its first request. The thread ends when the transport is
// destroyed, and at the process's exit before OpenSSL's own cleanup; the
// transfers still on it end with it (a response still held then fails its
// next read once the bytes already received are read, with
// "http: transport closed").
class CurlTransport : public Transport {
 public:
  explicit CurlTransport(TransportOptions options = {});
  ~CurlTransport() override;
  HttpResult round_trip(const Context& ctx, const Request& request) override;
  // Connections open now, in use or kept for reuse (for tests).
  int open_connections() const;
  // Connections open and carrying no request now (for tests).
  int idle_connections() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// ---------------------------------------------------------------------------
// Client

// Cookie storage the client consults on every hop.
class CookieJar {
 public:
  virtual ~CookieJar() = default;
  // The "Cookie" header value for `url`, or "".
  virtual std::string cookies_for(const std::string& url) = 0;
  // The "Set-Cookie" values of a response to `url` (every response, 3xx too).
  virtual void store(const std::string& url, const std::vector<std::string>& set_cookie) = 0;
};

// Returned by a redirect policy to stop and hand back the 3xx response.
const Error& use_last_response();

// Given the next request (which it may change) and the requests made so far
// (the first one first): empty to follow, use_last_response() to stop with the
// redirect response as the answer, any other error to fail the request.
using RedirectPolicy = std::function<Error(Request& next, const std::vector<const Request*>& via)>;
// The same for a policy that waits on the network (a name lookup): it gets
// the exchange's context, so it ends with the request.
using ContextRedirectPolicy =
    std::function<Error(const Context& ctx, Request& next, const std::vector<const Request*>& via)>;

struct ClientOptions {
  std::shared_ptr<Transport> transport{};  // default: a CurlTransport with default options
  // The whole exchange, redirects and body reading included; zero: none.
  std::chrono::milliseconds timeout{0};
  std::shared_ptr<CookieJar> jar{};
  // Set on every request, replacing what the caller gave.
  Headers default_headers{};
  // Redirects are followed only when this is on.
  bool follow_redirects = false;
  int max_redirects = 10;  // more fail with "stopped after N redirects"
  RedirectPolicy redirect_policy{};
  // Consulted instead of redirect_policy when set.
  ContextRedirectPolicy context_redirect_policy{};
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  HttpResult send(const Context& ctx, Request request);
  const ClientOptions& options() const { return options_; }
  Transport& transport() { return *options_.transport; }

 private:
  ClientOptions options_;
};

}  // namespace tv::net
