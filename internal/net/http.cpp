// Request values, errors and the Client (headers, cookies, overall time
// limit, redirects). Responses and their bounded reads live in
// response.cpp, the libcurl transport in curl_transport.cpp.
#include "internal/net/http.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "internal/url/url.h"

namespace tv::net {
namespace {

// Compares two strings without regard to case, folding only ASCII A to Z. Strings of different
// lengths are never equal, and bytes outside A to Z must match exactly. It is used for header
// names and host names.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Accepts the HTTP token characters: ASCII letters, digits and the listed punctuation. The `c !=
// 0` test is needed because strchr finds the string's terminating NUL, so without it a NUL byte
// would count as a token character.
bool is_tchar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Headers

void Headers::add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

// Rebuilds the list in one pass. The first matching entry is replaced in its own position, later
// matches are dropped and other entries keep their order. Example: [A:1, b:2, a:3] with
// set("a","x") gives [a:x, b:2]. The replacement takes the spelling of `name` as passed, not the
// old one.
void Headers::set(std::string name, std::string value) {
  bool placed = false;
  std::vector<Entry> out;
  out.reserve(entries_.size() + 1);
  for (auto& e : entries_) {
    if (!iequals(e.first, name)) {
      out.push_back(std::move(e));
    } else if (!placed) {
      // Copies rather than moves: `name` is still compared against the remaining entries, and the
      // append after the loop moves it.
      out.emplace_back(name, value);
      placed = true;
    }
  }
  // No entry matched, so the new header goes at the end.
  if (!placed) out.emplace_back(std::move(name), std::move(value));
  entries_ = std::move(out);
}

void Headers::remove(std::string_view name) {
  // Removes every entry with this name, not just the first.
  std::erase_if(entries_, [&](const Entry& e) { return iequals(e.first, name); });
}

bool Headers::has(std::string_view name) const {
  for (const auto& e : entries_) {
    if (iequals(e.first, name)) return true;
  }
  return false;
}

// A missing header and a header present with an empty value both return "". Use has() to tell them
// apart.
std::string Headers::get(std::string_view name) const {
  for (const auto& e : entries_) {
    if (iequals(e.first, name)) return e.second;
  }
  return "";
}

std::vector<std::string> Headers::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    if (iequals(e.first, name)) out.push_back(e.second);
  }
  return out;
}

// An empty name is refused first. Every byte of the name must be a token character. In the value
// only CR, LF and NUL are refused, so tabs and other control bytes pass. Every refusal wraps
// invalid_request_error().
Error validate_header(std::string_view name, std::string_view value) {
  if (name.empty()) return Error::wrap("invalid header field name \"\"", invalid_request_error());
  for (char c : name) {
    if (!is_tchar(static_cast<unsigned char>(c))) {
      return Error::wrap("invalid header field name", invalid_request_error());
    }
  }
  for (char c : value) {
    if (c == '\r' || c == '\n' || c == '\0') {
      return Error::wrap("invalid header field value for \"" + std::string(name) + "\"", invalid_request_error());
    }
  }
  return Error();
}

// Codes not listed here (for example 306 or 419) return "", which callers treat as "no standard
// phrase".
std::string_view status_text(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

// ---------------------------------------------------------------------------
// Errors

const Error& body_too_large_error() {
  // Each accessor returns the same function-local static on every call, created on first use. C++
  // makes that initialisation thread-safe, and sentinels are compared against these single
  // instances.
  static const Error e("http: response body too large");
  return e;
}
const Error& header_timeout_error() {
  static const Error e("timeout awaiting response headers");
  return e;
}
const Error& tls_handshake_timeout_error() {
  static const Error e("TLS handshake timeout");
  return e;
}
const Error& tls_error() {
  static const Error e("tls");
  return e;
}
const Error& invalid_request_error() {
  static const Error e("invalid request");
  return e;
}
const Error& body_closed_error() {
  static const Error e("http: read on closed response body");
  return e;
}
const Error& use_last_response() {
  static const Error e("use last response");
  return e;
}

// Matches four sentinels: the header and TLS handshake timeouts from this file, and the dial and
// context deadlines from the included headers.
bool is_timeout(const Error& err) {
  return err.is(header_timeout_error()) || err.is(tls_handshake_timeout_error()) || err.is(dial_timeout_error()) ||
         err.is(context_deadline_exceeded());
}

// ---------------------------------------------------------------------------
// Request bodies

namespace {

class StringSource : public BodySource {
 public:
  explicit StringSource(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}
  // `off_` never passes the string's size, so the subtraction cannot underflow. At the end `got`
  // is 0, which signals end of body. The bytes are shared with the body's state, and each source
  // keeps its own offset.
  Error read(char* buf, std::size_t size, std::size_t& got) override {
    got = std::min(size, bytes_->size() - off_);
    std::memcpy(buf, bytes_->data() + off_, got);
    off_ += got;
    return Error();
  }

 private:
  std::shared_ptr<const std::string> bytes_;
  std::size_t off_ = 0;
};

class FileSource : public BodySource {
 public:
  FileSource(int fd, std::uint64_t length) : fd_(fd), left_(length) {}
  // The source owns the descriptor that RequestBody::open opened for it, and closes it when
  // destroyed.
  ~FileSource() override { ::close(fd_); }
  Error read(char* buf, std::size_t size, std::size_t& got) override {
    got = 0;
    if (left_ == 0) return Error();
    // Never asks for more than the stated length remains. Example: length 10 and a 4096-byte
    // buffer give want = 10. Bytes past the length are never read.
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    ssize_t n;
    do {
      // Retries a read interrupted by a signal; any other failure is reported with errno's text.
      n = ::read(fd_, buf, want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Error(std::string("read upload file: ") + std::strerror(errno));
    // The file ended before `left_` reached zero.
    if (n == 0) return Error("upload file is shorter than its stated length");
    got = static_cast<std::size_t>(n);
    left_ -= got;
    return Error();
  }

 private:
  int fd_;
  std::uint64_t left_;
};

// Reads a shared descriptor by offset (pread), so that several sources of
// one body, and the caller's own file position, never disturb each other.
class DescriptorSource : public BodySource {
 public:
  DescriptorSource(int fd, std::uint64_t length) : fd_(fd), left_(length) {}
  Error read(char* buf, std::size_t size, std::size_t& got) override {
    got = 0;
    if (left_ == 0) return Error();
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
    ssize_t n;
    do {
      // Reads at this source's own offset. The shared descriptor's file position is neither used
      // nor moved, so two sources of one body can read it at once.
      n = ::pread(fd_, buf, want, static_cast<off_t>(offset_));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Error(std::string("read upload file: ") + std::strerror(errno));
    if (n == 0) return Error("upload file is shorter than its stated length");
    got = static_cast<std::size_t>(n);
    left_ -= got;
    offset_ += got;
    return Error();
  }

 private:
  int fd_;  // owned by the body's state
  std::uint64_t left_;
  std::uint64_t offset_ = 0;
};

}  // namespace

// Shared through shared_ptr by every copy of a RequestBody, so copies are cheap and see one state.
// It is not copyable because it owns the duplicated descriptor.
struct RequestBody::State {
  enum Kind { memory, file, descriptor, stream, once } kind = memory;
  std::shared_ptr<const std::string> bytes;
  std::string path;
  int fd = -1;               // descriptor: the body's own duplicate
  std::string fd_error;      // descriptor: why it could not be duplicated
  std::uint64_t length = 0;
  std::function<std::unique_ptr<BodySource>()> open;
  // Guards `source` for the `once` kind, so concurrent open() calls cannot both take it.
  mutable std::mutex mu;
  mutable std::unique_ptr<BodySource> source;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (fd >= 0) ::close(fd);
  }
};

RequestBody RequestBody::from_string(std::string bytes) {
  RequestBody b;
  b.state_ = std::make_shared<State>();
  b.state_->kind = State::memory;
  // The length is read before `bytes` is moved from on the next line; the other order would record
  // 0.
  b.state_->length = bytes.size();
  b.state_->bytes = std::make_shared<const std::string>(std::move(bytes));
  return b;
}

RequestBody RequestBody::from_file(std::string path, std::uint64_t length) {
  RequestBody b;
  b.state_ = std::make_shared<State>();
  b.state_->kind = State::file;
  b.state_->path = std::move(path);
  b.state_->length = length;
  return b;
}

RequestBody RequestBody::from_descriptor(int fd, std::uint64_t length) {
  RequestBody b;
  b.state_ = std::make_shared<State>();
  b.state_->kind = State::descriptor;
  b.state_->length = length;
  // F_DUPFD_CLOEXEC makes the body's own duplicate, closed on exec. A negative input skips the
  // call.
  b.state_->fd = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  // errno is read straight after fcntl fails, before anything else can change it. A negative input
  // records the text for EBADF. The error is reported later, by open().
  if (b.state_->fd < 0) b.state_->fd_error = fd < 0 ? std::strerror(EBADF) : std::strerror(errno);
  return b;
}

RequestBody RequestBody::from_stream(std::function<std::unique_ptr<BodySource>()> open) {
  RequestBody b;
  b.state_ = std::make_shared<State>();
  b.state_->kind = State::stream;
  b.state_->open = std::move(open);
  return b;
}

RequestBody RequestBody::from_source(std::unique_ptr<BodySource> source) {
  RequestBody b;
  b.state_ = std::make_shared<State>();
  b.state_->kind = State::once;
  b.state_->source = std::move(source);
  return b;
}

// A default body with no state counts as replayable; only a from_source body does not.
bool RequestBody::replayable() const { return !state_ || state_->kind != State::once; }

// No body reports length 0. Stream and one-shot bodies report no length, which the header
// describes as sent chunked on HTTP/1.1.
std::optional<std::uint64_t> RequestBody::length() const {
  if (!state_) return 0;
  if (state_->kind == State::memory || state_->kind == State::file || state_->kind == State::descriptor) {
    return state_->length;
  }
  return std::nullopt;
}

Error RequestBody::open(std::unique_ptr<BodySource>& out) const {
  out.reset();
  if (!state_) {
    // An empty body still yields a source; its first read returns got == 0, the end.
    out = std::make_unique<StringSource>(std::make_shared<const std::string>());
    return Error();
  }
  switch (state_->kind) {
    case State::memory:
      out = std::make_unique<StringSource>(state_->bytes);
      return Error();
    case State::file: {
      int fd = ::open(state_->path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return Error(std::string("open upload file: ") + std::strerror(errno));
      out = std::make_unique<FileSource>(fd, state_->length);
      return Error();
    }
    case State::descriptor:
      if (state_->fd < 0) return Error("open upload file: " + state_->fd_error);
      out = std::make_unique<DescriptorSource>(state_->fd, state_->length);
      return Error();
    case State::stream:
      // A missing factory, or a factory that returns null, both become the same error.
      out = state_->open ? state_->open() : nullptr;
      if (!out) return Error("request body source could not be opened");
      return Error();
    case State::once: {
      // The first open moves the source out under the lock. Every later open finds it null and
      // fails, so a one-shot body is sent at most once.
      std::lock_guard lock(state_->mu);
      if (!state_->source) return Error("request body was already sent and cannot be sent again");
      out = std::move(state_->source);
      return Error();
    }
  }
  return Error("request body source could not be opened");
}

// ---------------------------------------------------------------------------
// Client

namespace {

// Compares only host names, without case; scheme and port are ignored. A URL that fails to parse
// counts as a different host, so credentials are stripped on the redirect.
bool same_host(const std::string& a, const std::string& b) {
  auto pa = url::parse(a), pb = url::parse(b);
  if (pa.err || pb.err) return false;
  return iequals(pa.url.hostname(), pb.url.hostname());
}

// 300 and 304 are not followed; they are returned as the answer.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// A client given no transport builds a CurlTransport with default options.
Client::Client(ClientOptions options) : options_(std::move(options)) {
  if (!options_.transport) options_.transport = std::make_shared<CurlTransport>();
}

HttpResult Client::send(const Context& parent, Request request) {
  Context ctx = parent;
  CancelFunc cancel_timeout;
  // The overall limit derives a child context from the caller's. On success its cancel function
  // moves to the response's on_close, so the limit also covers body reading. On failure `fail`
  // cancels it at once.
  if (options_.timeout.count() > 0) {
    auto [c, cancel] = with_timeout(parent, options_.timeout);
    ctx = c;
    cancel_timeout = cancel;
  }
  auto fail = [&](Error err) {
    if (cancel_timeout) cancel_timeout();
    HttpResult r;
    r.err = std::move(err);
    return r;
  };

  // Holds each hop's request as sent (`wire`), with default headers and jar cookies included.
  std::vector<Request> via;  // requests already sent, first one first
  Request current = std::move(request);
  for (;;) {
    // `current` holds the caller's headers; `wire` adds the client's own.
    Request wire = current;
    // Default headers replace any header of the same name that the caller gave, using set().
    for (const auto& [name, value] : options_.default_headers.entries()) wire.headers.set(name, value);
    if (options_.jar) {
      std::string cookies = options_.jar->cookies_for(wire.url);
      if (!cookies.empty()) {
        std::string existing = wire.headers.get("Cookie");
        // Jar cookies are joined to a caller's Cookie header, e.g. "a=1" and "b=2" become "a=1;
        // b=2".
        wire.headers.set("Cookie", existing.empty() ? cookies : existing + "; " + cookies);
      }
    }

    HttpResult hop = options_.transport->round_trip(ctx, wire);
    if (hop.err) return fail(hop.err);
    Response& resp = hop.response;
    if (options_.jar) {
      auto set_cookie = resp.headers.values("Set-Cookie");
      if (!set_cookie.empty()) options_.jar->store(current.url, set_cookie);
    }

    std::string location = resp.headers.get("Location");
    // The response is final when following is off, the status is not a followed redirect, or
    // Location is missing or empty.
    if (!options_.follow_redirects || !is_redirect(resp.status) || location.empty()) {
      if (cancel_timeout) resp.on_close(cancel_timeout);
      return hop;
    }

    // Build the next hop.
    auto base = url::parse(current.url);
    auto ref = url::parse(location);
    if (base.err || ref.err) {
      resp.close();
      return fail(Error("failed to parse Location header"));
    }
    Request next;
    // The Location value, which may be relative, is resolved against the URL of the request just
    // sent.
    next.url = base.url.resolve_reference(ref.url).string();
    next.method = current.method;
    next.body = current.body;
    next.upload_progress = current.upload_progress;
    // 301, 302 and 303 turn any method other than GET and HEAD into a bodiless GET. Example: a
    // POST answered with 303 is followed by a GET. 307 and 308 keep both method and body.
    if (resp.status == 301 || resp.status == 302 || resp.status == 303) {
      if (current.method != "GET" && current.method != "HEAD") {
        next.method = "GET";
        next.body = RequestBody();
      }
    } else if (!current.body.empty() && !current.body.replayable()) {
      // A 307/308 must resend the body; a one-shot body cannot be, so the
      // redirect itself is the answer.
      if (cancel_timeout) resp.on_close(cancel_timeout);
      return hop;
    }
    // Decides whether credential headers may travel to the next URL.
    const bool cross_host = !same_host(current.url, next.url);
    // Copies the caller's headers from `current`, not from `wire`. Default headers and jar cookies
    // are added fresh on the next loop, so those cookies match the new URL.
    for (const auto& [name, value] : current.headers.entries()) {
      // Content-Type and Content-Length are dropped once the body has been dropped.
      if (next.body.empty() && (iequals(name, "Content-Type") || iequals(name, "Content-Length"))) continue;
      // Credentials meant for one host do not travel to another.
      if (cross_host && (iequals(name, "Authorization") || iequals(name, "Www-Authenticate") ||
                         iequals(name, "Cookie") || iequals(name, "Cookie2"))) {
        continue;
      }
      next.headers.add(name, value);
    }

    via.push_back(std::move(wire));
    // Rebuilt on every hop, because a push_back can reallocate `via` and leave older pointers
    // dangling.
    std::vector<const Request*> via_ptrs;
    for (const Request& r : via) via_ptrs.push_back(&r);
    Error verdict;
    // The context policy wins over the plain policy. max_redirects applies only when neither is
    // set. With 10, the eleventh redirect finds via.size() == 11 > 10 and fails, so ten redirects
    // are followed.
    if (options_.context_redirect_policy) {
      verdict = options_.context_redirect_policy(ctx, next, via_ptrs);
    } else if (options_.redirect_policy) {
      verdict = options_.redirect_policy(next, via_ptrs);
    } else if (static_cast<int>(via.size()) > options_.max_redirects) {
      verdict = Error("stopped after " + std::to_string(options_.max_redirects) + " redirects");
    }
    // Compared with same() against the sentinel; a policy returning it stops here, and the 3xx
    // response is the answer.
    if (verdict.same(use_last_response())) {
      if (cancel_timeout) resp.on_close(cancel_timeout);
      return hop;
    }
    if (verdict) {
      resp.close();
      return fail(verdict);
    }
    // Drain a little so the connection can be reused, then move on.
    std::string discard;
    // Reads and discards at most 32768 bytes, ignoring any error, then closes the response before
    // the next hop starts.
    resp.read_at_most(32768, discard);
    resp.close();
    // `ctx` is kept across hops, so a single overall limit covers the whole chain of redirects.
    current = std::move(next);
  }
}

}  // namespace tv::net
