// The libcurl transport. Each request runs on its own multi handle, driven by
// the thread that waits for it: round_trip drives it until the response
// headers arrive, and reading the response body drives it further, so bytes
// are fetched only as fast as the caller reads them. A context's
// cancellation wakes the driving thread through curl_multi_wakeup.
//
// Every TCP connection is opened by our dial seam and handed to curl as an
// already connected socket, so host overrides and address policies apply to
// curl's connections exactly as to the websocket client's. curl's own name
// lookup is short-circuited with a placeholder address for the same reason.
//
// Finished transfers leave their (multi, easy) pair in an idle pool keyed by
// scheme, host, port and proxy, so the next request to the same place reuses
// the open connection.
#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "internal/net/http.h"
#include "internal/text/integer.h"
#include "internal/url/url.h"

namespace tv::net {
namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The request URL for messages: no user information, query or fragment.
std::string safe_url(const url::Url& u) { return u.scheme + "://" + u.host + u.escaped_path(); }

// A (multi, easy) pair; the multi owns the connection cache.
struct Handle {
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  Clock::time_point idle_since;

  Handle() = default;
  Handle(Handle&& o) noexcept : multi(o.multi), easy(o.easy), idle_since(o.idle_since) {
    o.multi = nullptr;
    o.easy = nullptr;
  }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      destroy();
      multi = o.multi;
      easy = o.easy;
      idle_since = o.idle_since;
      o.multi = nullptr;
      o.easy = nullptr;
    }
    return *this;
  }
  ~Handle() { destroy(); }
  void destroy() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    easy = nullptr;
    multi = nullptr;
  }
};

}  // namespace

struct CurlTransport::Impl {
  TransportOptions options;
  std::vector<X509*> extra_cas;
  Error ca_error;

  mutable std::mutex pool_mu;
  std::map<std::string, std::deque<Handle>> idle;
  int idle_count = 0;

  ~Impl() {
    for (X509* x : extra_cas) X509_free(x);
  }

  Handle acquire(const std::string& key) {
    std::lock_guard lock(pool_mu);
    auto now = Clock::now();
    // Drop pairs idle for too long.
    for (auto it = idle.begin(); it != idle.end();) {
      auto& q = it->second;
      while (!q.empty() && now - q.front().idle_since > options.idle_timeout) {
        q.pop_front();
        --idle_count;
      }
      it = q.empty() ? idle.erase(it) : std::next(it);
    }
    auto it = idle.find(key);
    if (it != idle.end() && !it->second.empty()) {
      Handle h = std::move(it->second.back());
      it->second.pop_back();
      --idle_count;
      if (it->second.empty()) idle.erase(it);
      curl_easy_reset(h.easy);
      return h;
    }
    Handle h;
    h.multi = curl_multi_init();
    h.easy = curl_easy_init();
    return h;
  }

  void release(const std::string& key, Handle h) {
    if (!options.keep_alives || !h.easy) return;
    std::lock_guard lock(pool_mu);
    auto& q = idle[key];
    if (static_cast<int>(q.size()) >= options.max_idle_per_host || idle_count >= options.max_idle_total) {
      if (q.empty()) idle.erase(key);
      return;
    }
    h.idle_since = Clock::now();
    q.push_back(std::move(h));
    ++idle_count;
  }
};

namespace {

// One request in flight and its response body.
class Transfer : public BodyReader, public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(std::shared_ptr<CurlTransport::Impl> impl, const Context& ctx) : impl_(std::move(impl)), ctx_(ctx) {}
  ~Transfer() override { finish(false); }

  HttpResult start(const Request& request);

  Error read(char* buf, std::size_t size, std::size_t& got) override;
  void close() override;

 private:
  // curl callbacks
  static size_t on_header(char* data, size_t size, size_t n, void* self);
  static size_t on_write(char* data, size_t size, size_t n, void* self);
  static size_t on_read(char* data, size_t size, size_t n, void* self);
  static int on_progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
  static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int on_sockopt(void* self, curl_socket_t fd, curlsocktype purpose);
  static CURLcode on_ssl_ctx(CURL* easy, void* ssl_ctx, void* self);

  Error setup(const Request& request);
  // Drives the transfer until `ready` holds, the transfer ends or fails.
  Error drive(const std::function<bool()>& ready);
  Error check_timers();
  Error result_error(CURLcode code);
  void wake();
  // Removes the easy handle; a completed transfer's pair goes back to the pool.
  void finish(bool reusable);

  std::shared_ptr<CurlTransport::Impl> impl_;
  Context ctx_;
  Handle handle_;
  bool attached_ = false;
  std::string pool_key_;
  std::string method_;
  std::string what_;  // "GET https://host/path" for messages

  curl_slist* header_list_ = nullptr;
  curl_slist* resolve_list_ = nullptr;
  char error_buf_[CURL_ERROR_SIZE] = {0};

  // Where connections go: the origin or the proxy.
  std::string dial_host_;
  std::uint16_t dial_port_ = 0;
  Error dial_error_;
  std::optional<Clock::time_point> socket_opened_;
  bool tls_ = false;

  // Request body.
  std::unique_ptr<BodySource> source_;
  std::optional<std::uint64_t> body_length_;
  std::uint64_t body_read_ = 0;
  Error source_error_;
  std::optional<Clock::time_point> request_sent_;
  std::function<void(std::uint64_t, std::int64_t)> progress_;
  std::uint64_t progress_reported_ = 0;

  // Response.
  Response head_;
  std::vector<Headers::Entry> raw_headers_;
  bool headers_complete_ = false;
  bool in_headers_ = false;
  std::string rx_;
  std::size_t rx_off_ = 0;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  Error failure_;  // set once the transfer failed; every later read reports it

  std::mutex drive_mu_;
  std::mutex wake_mu_;
  std::atomic<bool> close_requested_{false};
  Context::Subscription ctx_sub_;
};

constexpr std::size_t kPauseAbove = 256 * 1024;

size_t Transfer::on_header(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  std::string_view line(data, size * n);
  const size_t total = size * n;
  if (t->headers_complete_) return total;  // trailers
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A status line starts a new header block (1xx blocks come first).
    t->raw_headers_.clear();
    t->head_.reason.clear();
    t->in_headers_ = true;
    auto sp = line.find(' ');
    std::string_view version = line.substr(5, sp == std::string_view::npos ? std::string_view::npos : sp - 5);
    t->head_.http_version = version == "1.0" ? 10 : version.starts_with("2") ? 20 : version.starts_with("3") ? 30 : 11;
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      auto sp2 = rest.find(' ');
      std::string_view code = rest.substr(0, sp2);
      t->head_.status = text::parse_int<std::uint16_t>(code).value_or(0);
      if (sp2 != std::string_view::npos) t->head_.reason = std::string(rest.substr(sp2 + 1));
      while (!t->head_.reason.empty() && t->head_.reason.back() == ' ') t->head_.reason.pop_back();
    }
    return total;
  }
  if (!t->in_headers_) return total;
  if (line.empty()) {
    t->in_headers_ = false;
    if (t->head_.status >= 200 || t->head_.status == 101) t->headers_complete_ = true;
    return total;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous value.
    auto& entries = t->raw_headers_;
    if (!entries.empty()) {
      std::string_view cont = line;
      while (!cont.empty() && (cont.front() == ' ' || cont.front() == '\t')) cont.remove_prefix(1);
      entries.back().second += " ";
      entries.back().second += cont;
    }
    return total;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->raw_headers_.emplace_back(std::string(name), std::string(value));
  return total;
}

size_t Transfer::on_write(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t total = size * n;
  if (t->rx_.size() - t->rx_off_ > kPauseAbove) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t->rx_off_ > 0 && t->rx_off_ == t->rx_.size()) {
    t->rx_.clear();
    t->rx_off_ = 0;
  }
  t->rx_.append(data, total);
  return total;
}

size_t Transfer::on_read(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t want = size * n;
  if (!t->source_) return 0;
  if (t->body_length_ && t->body_read_ >= *t->body_length_) {
    if (!t->request_sent_) t->request_sent_ = Clock::now();
    return 0;
  }
  size_t cap = want;
  if (t->body_length_) cap = static_cast<size_t>(std::min<std::uint64_t>(cap, *t->body_length_ - t->body_read_));
  size_t got = 0;
  Error err = t->source_->read(data, cap, got);
  if (err) {
    t->source_error_ = err;
    return CURL_READFUNC_ABORT;
  }
  t->body_read_ += got;
  if (got == 0) {
    if (t->body_length_ && t->body_read_ < *t->body_length_) {
      t->source_error_ = Error("request body ended before its stated length");
      return CURL_READFUNC_ABORT;
    }
    if (!t->request_sent_) t->request_sent_ = Clock::now();
  } else if (t->body_length_ && t->body_read_ == *t->body_length_) {
    // curl asks no further once it has the stated length.
    if (!t->request_sent_) t->request_sent_ = Clock::now();
  }
  return got;
}

int Transfer::on_progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(p);
  // curl counts bytes on the wire (chunk framing included); the caller
  // wants body bytes, so report what went out of the source and is sent.
  const std::uint64_t sent = std::min<std::uint64_t>(t->body_read_, ulnow > 0 ? static_cast<std::uint64_t>(ulnow) : 0);
  if (t->progress_ && sent > 0 && sent != t->progress_reported_) {
    t->progress_reported_ = sent;
    std::int64_t total = t->body_length_ ? static_cast<std::int64_t>(*t->body_length_) : -1;
    t->progress_(t->progress_reported_, total);
  }
  return 0;
}

curl_socket_t Transfer::on_open_socket(void* p, curlsocktype purpose, curl_sockaddr*) {
  auto* t = static_cast<Transfer*>(p);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  DialResult d = t->impl_->options.dial(t->ctx_, t->dial_host_, t->dial_port_);
  if (d.err) {
    t->dial_error_ = d.err;
    return CURL_SOCKET_BAD;
  }
  t->socket_opened_ = Clock::now();
  return d.socket.release();
}

int Transfer::on_sockopt(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

CURLcode Transfer::on_ssl_ctx(CURL*, void* ssl_ctx, void* p) {
  auto* t = static_cast<Transfer*>(p);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* x : t->impl_->extra_cas) X509_STORE_add_cert(store, x);
  return CURLE_OK;
}

void Transfer::wake() {
  std::lock_guard lock(wake_mu_);
  if (handle_.multi) curl_multi_wakeup(handle_.multi);
}

Error Transfer::setup(const Request& req) {
  // Refuse anything that could split or re-target the request before a
  // single byte is sent.
  for (const auto& [name, value] : req.headers.entries()) {
    if (Error err = validate_header(name, value)) return err;
  }
  if (req.method.empty()) return Error::wrap("invalid method \"\"", invalid_request_error());
  for (char c : req.method) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr("!#$%&'*+-.^_`|~", c))) {
      return Error::wrap("invalid method", invalid_request_error());
    }
  }
  for (unsigned char c : req.url) {
    if (c <= 0x20 || c == 0x7f) return Error::wrap("invalid URL: control character or space", invalid_request_error());
  }
  auto parsed = url::parse(req.url);
  if (parsed.err) return Error::wrap("invalid URL: " + parsed.err.message(), invalid_request_error());
  const url::Url& u = parsed.url;
  if (u.scheme != "http" && u.scheme != "https") {
    return Error::wrap("unsupported protocol scheme \"" + u.scheme + "\"", invalid_request_error());
  }
  const std::string host = u.hostname();
  if (host.empty()) return Error::wrap("invalid URL: no host", invalid_request_error());
  std::uint16_t port = u.scheme == "https" ? 443 : 80;
  if (!u.port().empty()) {
    unsigned long p = std::strtoul(u.port().c_str(), nullptr, 10);
    if (p == 0 || p > 65535) return Error::wrap("invalid URL: bad port", invalid_request_error());
    port = static_cast<std::uint16_t>(p);
  }
  method_ = req.method;
  what_ = req.method + " " + safe_url(u);
  tls_ = u.scheme == "https";

  const TransportOptions& o = impl_->options;
  std::optional<Proxy> proxy;
  if (o.proxy_from_environment) {
    proxy = proxy_for(o.proxy_environment ? *o.proxy_environment : ProxyEnvironment::from_process(), u.scheme, host,
                      port);
  }
  dial_host_ = proxy ? proxy->host : host;
  dial_port_ = proxy ? proxy->port : port;
  pool_key_ = u.scheme + "://" + lower(host) + ":" + std::to_string(port) + (proxy ? " via " + proxy->url : "");

  if (Error err = req.body.open(source_)) return err;
  if (req.body.empty()) source_.reset();
  body_length_ = req.body.length();
  progress_ = req.upload_progress;

  handle_ = impl_->acquire(pool_key_);
  if (!handle_.multi || !handle_.easy) return Error("http: cannot allocate a transfer");
  CURL* e = handle_.easy;

  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buf_);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, o.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!impl_->extra_cas.empty()) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_ctx);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);
  }
  curl_easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(o.idle_timeout.count()));
  // Connecting and the TLS handshake are limited by our own timers; curl's
  // limit is only a backstop.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>((o.connect_timeout + o.tls_handshake_timeout).count() + 1000));
  if (!o.keep_alives) {
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }

  // Connections come from the dial seam; curl's own lookup gets a
  // placeholder so that made-up names need no resolver.
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Transfer::on_sockopt);
  curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, this);
  if (!IpAddress::parse(dial_host_)) {
    std::string entry = dial_host_ + ":" + std::to_string(dial_port_) + ":127.0.0.1";
    resolve_list_ = curl_slist_append(nullptr, entry.c_str());
    curl_easy_setopt(e, CURLOPT_RESOLVE, resolve_list_);
  }
  curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");

  // Method and body.
  if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET" && !source_) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (source_ || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    if (!source_) {
      req.body.open(source_);  // an empty body: Content-Length: 0
      body_length_ = 0;
    }
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::on_read);
    curl_easy_setopt(e, CURLOPT_READDATA, this);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     body_length_ ? static_cast<curl_off_t>(*body_length_) : static_cast<curl_off_t>(-1));
    if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (!source_) request_sent_.reset();

  // Headers: exactly the caller's. curl's own Accept is removed unless the
  // caller gave one; an empty value needs curl's "Name;" form.
  if (!req.headers.has("Accept")) header_list_ = curl_slist_append(header_list_, "Accept:");
  // curl would add "Expect: 100-continue" to large and chunked uploads and
  // stall a second on servers that do not answer it; only a caller asks.
  if (!req.headers.has("Expect")) header_list_ = curl_slist_append(header_list_, "Expect:");
  for (const auto& [name, value] : req.headers.entries()) {
    // Framing and the target are ours: a caller's Host, Content-Length,
    // Transfer-Encoding or Trailer could make the server read another
    // request or another body than the one sent.
    const std::string lname = lower(name);
    if (lname == "host" || lname == "content-length" || lname == "transfer-encoding" || lname == "trailer") continue;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list_ = curl_slist_append(header_list_, line.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list_);

  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);

  head_.url = req.url;
  return Error();
}

Error Transfer::result_error(CURLcode code) {
  if (source_error_) return source_error_;
  if (dial_error_) return Error::wrap(what_ + ": " + dial_error_.message(), dial_error_);
  std::string detail = error_buf_[0] ? std::string(error_buf_) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return Error::wrap(what_ + ": tls: " + detail, tls_error());
    case CURLE_OPERATION_TIMEDOUT:
      return Error::wrap(what_ + ": " + detail, dial_timeout_error());
    default:
      return Error(what_ + ": " + detail);
  }
}

Error Transfer::check_timers() {
  const TransportOptions& o = impl_->options;
  const auto now = Clock::now();
  if (tls_ && socket_opened_ && o.tls_handshake_timeout.count() > 0) {
    curl_off_t appconnect = 0;
    curl_easy_getinfo(handle_.easy, CURLINFO_APPCONNECT_TIME_T, &appconnect);
    if (appconnect == 0 && now - *socket_opened_ > o.tls_handshake_timeout) {
      return Error::wrap(what_ + ": " + tls_handshake_timeout_error().message(), tls_handshake_timeout_error());
    }
  }
  const bool no_body_bytes = !source_ || (body_length_ && *body_length_ == 0);
  if (no_body_bytes && !request_sent_) {
    // Without body bytes the request is out once curl starts the transfer
    // (curl may never ask an empty body for its end).
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(handle_.easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer > 0) request_sent_ = now;
  }
  if (!headers_complete_ && request_sent_ && o.response_header_timeout.count() > 0 &&
      now - *request_sent_ > o.response_header_timeout) {
    return Error::wrap(what_ + ": " + header_timeout_error().message(), header_timeout_error());
  }
  return Error();
}

Error Transfer::drive(const std::function<bool()>& ready) {
  const TransportOptions& o = impl_->options;
  for (;;) {
    if (failure_) return failure_;
    if (ready()) return Error();
    if (done_) {
      if (result_ != CURLE_OK) failure_ = result_error(result_);
      return failure_;
    }
    if (close_requested_.load()) {
      failure_ = body_closed_error();
      return failure_;
    }
    if (ctx_.done()) {
      Error cause = ctx_.err();
      failure_ = Error::wrap(what_ + ": " + cause.message(), cause);
      return failure_;
    }
    if (Error err = check_timers()) {
      failure_ = err;
      return failure_;
    }
    if (paused_ && rx_off_ == rx_.size()) {
      paused_ = false;
      curl_easy_pause(handle_.easy, CURLPAUSE_CONT);
      if (ready()) return Error();
    }
    int running = 0;
    CURLMcode mc = curl_multi_perform(handle_.multi, &running);
    if (mc != CURLM_OK) {
      failure_ = Error(what_ + ": " + curl_multi_strerror(mc));
      return failure_;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(handle_.multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == handle_.easy) {
        done_ = true;
        result_ = msg->data.result;
      }
    }
    if (done_ || ready()) continue;

    // Sleep until the sockets, curl's own timer or ours need attention.
    long curl_ms = -1;
    curl_multi_timeout(handle_.multi, &curl_ms);
    long wait_ms = curl_ms < 0 || curl_ms > 1000 ? 1000 : curl_ms;
    auto now = Clock::now();
    auto clamp = [&](Clock::time_point at) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count() + 1;
      wait_ms = std::max<long>(0, std::min<long>(wait_ms, static_cast<long>(left)));
    };
    if (auto d = ctx_.deadline()) clamp(*d);
    if (!headers_complete_ && request_sent_ && o.response_header_timeout.count() > 0) {
      clamp(*request_sent_ + o.response_header_timeout);
    }
    if (tls_ && socket_opened_) clamp(*socket_opened_ + o.tls_handshake_timeout);
    if (paused_) wait_ms = 0;
    curl_multi_poll(handle_.multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
}

HttpResult Transfer::start(const Request& request) {
  HttpResult r;
  if (ctx_.done()) {
    r.err = ctx_.err();
    return r;
  }
  if (Error err = setup(request)) {
    r.err = err;
    return r;
  }
  if (curl_multi_add_handle(handle_.multi, handle_.easy) != CURLM_OK) {
    r.err = Error(what_ + ": cannot start the transfer");
    return r;
  }
  attached_ = true;
  ctx_sub_ = ctx_.on_done([this] { wake(); });

  std::lock_guard lock(drive_mu_);
  Error err = drive([this] { return headers_complete_; });
  if (err) {
    finish(false);
    r.err = err;
    return r;
  }
  if (!headers_complete_) {
    // The transfer ended without a complete response head.
    finish(false);
    r.err = Error(what_ + ": empty reply from server");
    return r;
  }
  r.response.status = head_.status;
  r.response.reason = std::move(head_.reason);
  r.response.http_version = head_.http_version;
  for (auto& [name, value] : raw_headers_) r.response.headers.add(std::move(name), std::move(value));
  r.response.url = head_.url;
  if (method_ == "HEAD" || head_.status == 204 || head_.status == 304) {
    // No body: let the transfer finish so the connection can be reused.
    drive([] { return false; });
    finish(done_ && result_ == CURLE_OK);
    r.response.set_body(memory_body(""));
    return r;
  }
  r.response.set_body(shared_from_this());
  return r;
}

Error Transfer::read(char* buf, std::size_t size, std::size_t& got) {
  got = 0;
  std::lock_guard lock(drive_mu_);
  if (close_requested_.load()) return body_closed_error();
  if (size == 0) return Error();
  Error err = drive([this] { return rx_off_ < rx_.size(); });
  if (rx_off_ < rx_.size()) {
    got = std::min(size, rx_.size() - rx_off_);
    std::memcpy(buf, rx_.data() + rx_off_, got);
    rx_off_ += got;
    return Error();
  }
  if (err) {
    finish(false);
    return err;
  }
  // The end of the body.
  finish(true);
  return Error();
}

void Transfer::close() {
  close_requested_.store(true);
  wake();
  std::lock_guard lock(drive_mu_);
  finish(false);
}

void Transfer::finish(bool reusable) {
  ctx_sub_.reset();
  if (!handle_.multi) return;
  if (attached_) {
    curl_multi_remove_handle(handle_.multi, handle_.easy);
    attached_ = false;
  }
  Handle h;
  {
    std::lock_guard lock(wake_mu_);
    h = std::move(handle_);
  }
  if (header_list_) curl_slist_free_all(header_list_);
  if (resolve_list_) curl_slist_free_all(resolve_list_);
  header_list_ = nullptr;
  resolve_list_ = nullptr;
  source_.reset();
  if (reusable && done_ && result_ == CURLE_OK && !paused_) {
    // Nothing in a pooled handle may point at this transfer (callbacks,
    // error buffer, lists); resetting keeps the open connection.
    curl_easy_reset(h.easy);
    impl_->release(pool_key_, std::move(h));
  }
}

}  // namespace

CurlTransport::CurlTransport(TransportOptions options) : impl_(std::make_shared<Impl>()) {
  global_init();
  impl_->options = std::move(options);
  if (!impl_->options.dial) {
    DialOptions d;
    d.connect_timeout = impl_->options.connect_timeout;
    d.keep_alive = impl_->options.keep_alive;
    impl_->options.dial = make_dialer(d);
  }
  if (!impl_->options.extra_ca_file.empty()) {
    FILE* f = std::fopen(impl_->options.extra_ca_file.c_str(), "rb");
    if (!f) {
      impl_->ca_error = Error("cannot read the extra CA file " + impl_->options.extra_ca_file);
    } else {
      while (X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr)) impl_->extra_cas.push_back(x);
      std::fclose(f);
      if (impl_->extra_cas.empty()) impl_->ca_error = Error("no certificate in " + impl_->options.extra_ca_file);
    }
  }
}

CurlTransport::~CurlTransport() = default;

HttpResult CurlTransport::round_trip(const Context& ctx, const Request& request) {
  if (impl_->ca_error) {
    HttpResult r;
    r.err = impl_->ca_error;
    return r;
  }
  auto t = std::make_shared<Transfer>(impl_, ctx);
  return t->start(request);
}

int CurlTransport::idle_connections() const {
  std::lock_guard lock(impl_->pool_mu);
  return impl_->idle_count;
}

}  // namespace tv::net
