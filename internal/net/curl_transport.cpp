// The libcurl transport. Every transfer of one transport runs on one multi
// handle, so parallel transfers share its connections: HTTP/2 streams go
// over one connection per host, and HTTP/1.1 connections return to a common
// pool when their transfer ends. One engine thread drives the multi handle;
// the thread that waits for a transfer (for its response head, then for
// body bytes) sleeps on its own condition and does that transfer's blocking
// work itself: opening connections and reading the request body. So a slow
// connect, name lookup or body source holds up only its own request.
//
// Every TCP connection is opened by our dial seam and handed to curl as an
// already connected socket, so host overrides and address policies apply to
// curl's connections exactly as to the websocket client's. curl's own name
// lookup is short-circuited with a placeholder address for the same reason.
// When curl asks for a connection the transfer has none yet: the request
// steps out, its thread dials, and it comes back with the socket. One dial
// per destination runs at a time; requests that need the same destination
// meanwhile wait for it and then share the new connection where the protocol
// allows.
//
// Body bytes are fetched only as fast as the caller reads them: past a
// buffered amount the transfer pauses. A response closed early on HTTP/1.x
// keeps reading in the background, bounded in bytes and time, so that its
// connection can serve the next request; past the bound the connection is
// closed. On HTTP/2 an early close only resets its own stream.
#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "internal/net/http.h"
#include "internal/text/integer.h"
#include "internal/url/url.h"

namespace tv::net {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Unread response bytes a transfer buffers before it pauses.
constexpr std::size_t kPauseAbove = 256 * 1024;
// Request body bytes read ahead of curl, refilled when half of them went
// out: large enough that a fast upload hands over between the waiting
// thread and the engine rarely (a handover costs two wake-ups).
constexpr std::size_t kUploadAhead = 1024 * 1024;
// Request body bytes kept after sending so that a request that had to step
// out for its connection starts its body again. (curl itself gets no way to
// rewind: it would send a request again on its own after a reused
// connection died, which a POST must never be.)
constexpr std::size_t kUploadKeep = 1024 * 1024;
// How much of an abandoned HTTP/1.x body is read and thrown away to keep its
// connection, and for how long.
constexpr std::uint64_t kDrainLimit = 64 * 1024;
constexpr auto kDrainTime = 2s;

// Why a transfer ended with its transport or the process.
constexpr const char* kTransportClosed = "http: transport closed";
// The engine thread's name, as process listings show it.
constexpr const char* kEngineThreadName = "http-engine";
// The longest the engine sleeps: with nothing under way, an hour.
constexpr long kIdlePoll = 3600L * 1000;

// libcurl, loaded with the first request of any transport rather than
// linked: it brings GnuTLS, LDAP, RTMP and SSH with it, whose loading and
// relocation alone hold 2.8 MiB of a program that may never make a request.
struct CurlLibrary {
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_pause) easy_pause = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_timeout) multi_timeout = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};
CurlLibrary lib;

void end_engines_at_exit();

// Loads libcurl and initialises it, once per process; the error when it
// cannot be loaded.
const Error& load_curl() {
  static std::once_flag once;
  static Error err;
  std::call_once(once, [] {
    void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      err = Error(std::string("cannot load libcurl: ") + (why ? why : "unknown error"));
      return;
    }
    auto find = [handle](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(handle, name));
      return fn != nullptr;
    };
    bool ok = true;
    ok = ok && find(lib.easy_cleanup, "curl_easy_cleanup");
    ok = ok && find(lib.easy_getinfo, "curl_easy_getinfo");
    ok = ok && find(lib.easy_init, "curl_easy_init");
    ok = ok && find(lib.easy_pause, "curl_easy_pause");
    ok = ok && find(lib.easy_setopt, "curl_easy_setopt");
    ok = ok && find(lib.easy_strerror, "curl_easy_strerror");
    ok = ok && find(lib.global_init, "curl_global_init");
    ok = ok && find(lib.multi_add_handle, "curl_multi_add_handle");
    ok = ok && find(lib.multi_cleanup, "curl_multi_cleanup");
    ok = ok && find(lib.multi_info_read, "curl_multi_info_read");
    ok = ok && find(lib.multi_init, "curl_multi_init");
    ok = ok && find(lib.multi_perform, "curl_multi_perform");
    ok = ok && find(lib.multi_poll, "curl_multi_poll");
    ok = ok && find(lib.multi_remove_handle, "curl_multi_remove_handle");
    ok = ok && find(lib.multi_setopt, "curl_multi_setopt");
    ok = ok && find(lib.multi_timeout, "curl_multi_timeout");
    ok = ok && find(lib.multi_wakeup, "curl_multi_wakeup");
    ok = ok && find(lib.slist_append, "curl_slist_append");
    ok = ok && find(lib.slist_free_all, "curl_slist_free_all");
    if (!ok) {
      err = Error("cannot load libcurl: a function is missing");
      return;
    }
    lib.global_init(CURL_GLOBAL_DEFAULT);
    // OpenSSL registers its exit-time cleanup when it is first set up.
    // Doing that before registering ours makes ours run first: exit
    // handlers run in the reverse order of their registration.
    OPENSSL_init_ssl(0, nullptr);
    std::atexit(&end_engines_at_exit);
  });
  return err;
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

class Transfer;

}  // namespace

// The multi handle of one transport and the thread that drives it. Shared
// by the transport and its transfers. The thread ends with the transport,
// or with the process, and the transfers still on it end with it: left
// running, it would go on using OpenSSL while the process's exit frees
// OpenSSL's locks.
class Engine {
 public:
  explicit Engine(TransportOptions o);
  ~Engine();

  // The engine thread's body: runs until stopped, then ends the transfers
  // still on it.
  static void run(std::shared_ptr<Engine> self);
  // Runs `fn` on the engine thread, with `mu` held. Caller holds `mu`.
  void post_locked(std::function<void()> fn);
  // Stops the engine and waits for its thread. On the engine thread itself
  // (its last transfer let go of the transport) the thread ends by itself.
  void end();
  // Wakes the engine out of its poll, once per poll. Caller holds `mu`.
  void wake_locked();
  // Notifies the waiters of the transfers queued by Transfer::wake, with
  // `mu` released for the while.
  void flush_wakes(std::unique_lock<std::mutex>& lock);

  TransportOptions options;
  std::vector<X509*> extra_cas;
  Error ca_error;
  std::atomic<int> open_sockets{0};

  std::mutex mu;  // everything below, and every transfer's shared state
  CURLM* multi = nullptr;
  std::deque<std::function<void()>> commands;
  std::map<CURL*, std::shared_ptr<Transfer>> attached;
  // Whether each destination multiplexes: from the protocol its latest TLS
  // handshake chose, and from its latest answer.
  std::map<std::string, bool> multiplexes;
  // Destinations being dialed with the transfer whose thread dials, and the
  // transfers waiting for that dial.
  std::map<std::string, std::shared_ptr<Transfer>> dialing;
  std::map<std::string, std::vector<std::shared_ptr<Transfer>>> dial_waiters;
  bool stopping = false;
  bool exited = false;
  // The engine sleeps in its poll, and whether it was woken already.
  bool polling = false;
  bool woken = false;
  // Some transfer moved in this pass (engine thread).
  bool moved = false;
  // Transfers whose waiter is to be notified (engine thread).
  std::vector<std::shared_ptr<Transfer>> to_wake;
  std::mutex join_mu;  // joining or detaching `thread`
  std::thread thread;

  static int on_close_socket(void* self, curl_socket_t fd);
  static CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* self);

 private:
  void after_perform(Clock::time_point now, long& wait_ms);
  // Ends every transfer still on the engine (engine thread, mutex held).
  void end_transfers();
};

// The engine starts with the transport's first request: a program makes its
// clients at start-up, and most of them stay idle for a long while, some for
// good. Until then neither curl nor OpenSSL is initialised and no thread runs.
struct CurlTransport::Impl {
  explicit Impl(TransportOptions o) : options(std::move(o)) {}
  ~Impl();
  // The engine, started by the first caller.
  std::shared_ptr<Engine> start();
  // The engine, or null before the first request.
  std::shared_ptr<Engine> running() const;

  mutable std::mutex mu;
  TransportOptions options;        // mu: handed to the engine when it starts
  std::shared_ptr<Engine> engine;  // mu
};

namespace {

// One request and its response body. Fields marked "shared" are guarded by
// the engine's mutex: the engine thread fills them from curl's callbacks and
// the waiting thread reads them.
class Transfer : public BodyReader, public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(std::shared_ptr<Engine> engine, const Context& ctx) : engine_(std::move(engine)), ctx_(ctx) {}
  ~Transfer() override;

  HttpResult start(const Request& request);

  Error read(char* buf, std::size_t size, std::size_t& got) override;
  void close() override;

  // Engine thread, mutex held.
  // Queues a notification of the waiting thread, sent once the engine lets
  // go of the mutex: a waiter woken while the engine still holds it would
  // only block on it again, and several events of one pass wake it once.
  void wake();
  void clear_wake() { wake_queued_ = false; }
  void notify() { cv_.notify_all(); }
  void attach();
  void detach();
  void on_done(CURLcode code);
  void after_perform(Clock::time_point now, long& wait_ms);
  void dial_finished(DialResult d);
  void abandon();
  // Fails the transfer and takes it off the engine for good: its transport
  // or the process is ending.
  void cancel();
  // Records whether the destination multiplexes, from the protocol its TLS
  // handshake chose.
  void learn_multiplexing();
  bool may_multiplex() const;

 private:
  // curl callbacks (engine thread, mutex held)
  static size_t on_header(char* data, size_t size, size_t n, void* self);
  static int on_connected(void* self, char* conn_primary_ip, char* conn_local_ip, int conn_primary_port,
                          int conn_local_port);
  static size_t on_write(char* data, size_t size, size_t n, void* self);
  static size_t on_read(char* data, size_t size, size_t n, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow);
  static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* addr);
  static int on_sockopt(void* self, curl_socket_t fd, curlsocktype purpose);

  Error setup(const Request& request);
  Error result_error(CURLcode code);
  // Waits (mutex held through `lock`) until `ready` holds or the transfer
  // failed, doing the waiting thread's share of the work meanwhile.
  Error wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready);
  Error check_timers(Clock::time_point now);
  void fill_upload(std::unique_lock<std::mutex>& lock);
  // Takes the transfer off the engine and waits until it is off.
  void release(std::unique_lock<std::mutex>& lock);
  void drop_ctx_watch(std::unique_lock<std::mutex>& lock);
  void resume_download();

  std::shared_ptr<Engine> engine_;
  Context ctx_;
  std::condition_variable cv_;
  CURL* easy_ = nullptr;
  std::string dial_key_;
  std::string method_;
  std::string what_;  // "GET https://host/path" for messages
  int http_version_ = 11;
  std::optional<std::uint64_t> content_length_;

  curl_slist* header_list_ = nullptr;
  curl_slist* resolve_list_ = nullptr;
  char error_buf_[CURL_ERROR_SIZE] = {0};

  // Where connections go: the origin or the proxy.
  std::string dial_host_;
  std::uint16_t dial_port_ = 0;
  bool tls_ = false;

  // Request body: the source is read by the waiting thread only.
  std::unique_ptr<BodySource> source_;
  std::optional<std::uint64_t> body_length_;
  std::function<void(std::uint64_t, std::int64_t)> progress_;
  std::uint64_t progress_reported_ = 0;

  // Shared.
  bool attached_ = false;
  bool released_ = false;     // off the engine for good
  bool needs_dial_ = false;   // curl asked for a connection the transfer did not have
  bool must_dial_ = false;    // the waiting thread is to dial now
  bool owns_dial_ = false;    // this transfer's dial is the one in progress for its destination
  bool waiting_dial_ = false; // parked until another transfer's dial ends
  bool wake_queued_ = false;  // in the engine's to_wake
  Socket predialed_;
  bool own_connection_ = false;  // told to open a connection of its own
  Error dial_error_;
  std::optional<Clock::time_point> socket_opened_;
  bool appconnected_ = false;

  std::string up_;             // body bytes read from the source, from offset up_base_
  std::unique_ptr<char[]> up_chunk_;  // what the source fills, kUploadAhead bytes
  std::uint64_t up_base_ = 0;  // source offset of up_[0]
  std::uint64_t up_sent_ = 0;  // source offset of the next byte curl takes
  bool up_eof_ = false;
  bool up_paused_ = false;
  std::uint64_t body_read_ = 0;  // bytes taken from the source
  Error source_error_;
  curl_off_t ulnow_ = 0;
  std::optional<Clock::time_point> request_sent_;

  Response head_;
  std::vector<Headers::Entry> raw_headers_;
  bool headers_complete_ = false;
  bool in_headers_ = false;
  std::string rx_;
  std::size_t rx_off_ = 0;
  std::uint64_t received_ = 0;  // body bytes received
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
  Error failure_;  // set once the transfer failed; every later read reports it
  bool close_requested_ = false;
  bool draining_ = false;
  std::uint64_t drained_ = 0;
  Clock::time_point drain_until_;

  Context::Subscription ctx_sub_;
};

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
    if (t->head_.status >= 200 || t->head_.status == 101) {
      t->headers_complete_ = true;
      t->engine_->multiplexes[t->dial_key_] = t->head_.http_version >= 20;
      // What went out of the body by now, for the last progress report.
      curl_off_t up = 0;
      if (lib.easy_getinfo(t->easy_, CURLINFO_SIZE_UPLOAD_T, &up) == CURLE_OK && up > t->ulnow_) t->ulnow_ = up;
      t->wake();
    }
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
  if (t->draining_) {
    // Thrown away; past the bound the transfer (and its connection) ends.
    t->drained_ += total;
    return t->drained_ > kDrainLimit ? 0 : total;
  }
  if (t->rx_.size() - t->rx_off_ > kPauseAbove) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t->rx_off_ > 0 && t->rx_off_ == t->rx_.size()) {
    t->rx_.clear();
    t->rx_off_ = 0;
  }
  t->rx_.append(data, total);
  t->received_ += total;
  t->wake();
  return total;
}

size_t Transfer::on_read(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t want = size * n;
  if (t->source_error_) return CURL_READFUNC_ABORT;
  const std::uint64_t end = t->up_base_ + t->up_.size();
  if (t->up_sent_ < end) {
    const size_t off = static_cast<size_t>(t->up_sent_ - t->up_base_);
    const size_t got = std::min<size_t>(want, t->up_.size() - off);
    std::memcpy(data, t->up_.data() + off, got);
    t->up_sent_ += got;
    if (t->up_eof_ && t->up_sent_ == end && !t->request_sent_) t->request_sent_ = Clock::now();
    // Room for more once half the read-ahead went out (see wait()).
    if (t->up_eof_ || end - t->up_sent_ < kUploadAhead / 2) t->wake();
    return got;
  }
  if (t->up_eof_) {
    if (!t->request_sent_) {
      t->request_sent_ = Clock::now();
      t->wake();  // the header time limit starts
    }
    return 0;
  }
  t->up_paused_ = true;
  t->wake();
  return CURL_READFUNC_PAUSE;
}

int Transfer::on_progress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(p);
  if (ulnow != t->ulnow_) {
    t->ulnow_ = ulnow;
    if (t->progress_) t->wake();
  }
  return 0;
}

curl_socket_t Transfer::on_open_socket(void* p, curlsocktype purpose, curl_sockaddr*) {
  auto* t = static_cast<Transfer*>(p);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  if (!t->predialed_.valid()) {
    // Dialing blocks; it is done by the waiting thread, not here.
    t->needs_dial_ = true;
    return CURL_SOCKET_BAD;
  }
  t->socket_opened_ = Clock::now();
  t->engine_->open_sockets.fetch_add(1);
  t->wake();  // the handshake's time limit starts
  return t->predialed_.release();
}

int Transfer::on_sockopt(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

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

  const TransportOptions& o = engine_->options;
  std::optional<Proxy> proxy;
  if (o.proxy_from_environment) {
    proxy = proxy_for(o.proxy_environment ? *o.proxy_environment : ProxyEnvironment::from_process(), u.scheme, host,
                      port);
  }
  dial_host_ = proxy ? proxy->host : host;
  dial_port_ = proxy ? proxy->port : port;
  dial_key_ = lower(dial_host_) + ":" + std::to_string(dial_port_);

  if (Error err = req.body.open(source_)) return err;
  if (req.body.empty()) source_.reset();
  body_length_ = req.body.length();
  progress_ = req.upload_progress;

  easy_ = lib.easy_init();
  if (!easy_) return Error("http: cannot allocate a transfer");
  CURL* e = easy_;

  lib.easy_setopt(e, CURLOPT_URL, req.url.c_str());
  lib.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(e, CURLOPT_ERRORBUFFER, error_buf_);
  lib.easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  lib.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  lib.easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  lib.easy_setopt(e, CURLOPT_HTTP_VERSION, o.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  lib.easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  lib.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  lib.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!o.extra_ca_file.empty()) {
    // A connection may outlive the transfer that opened it: the engine
    // stands behind the callback's data.
    lib.easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Engine::on_ssl_ctx);
    lib.easy_setopt(e, CURLOPT_SSL_CTX_DATA, engine_.get());
  }
  lib.easy_setopt(e, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  lib.easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(o.idle_timeout.count()));
  // Connecting and the TLS handshake are limited by our own timers; curl's
  // limit is only a backstop.
  lib.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>((o.connect_timeout + o.tls_handshake_timeout).count() + 1000));
  if (!o.keep_alives) {
    lib.easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    lib.easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  } else if (o.http2) {
    // Parallel requests wait for a connection being set up to tell whether
    // it multiplexes rather than each opening its own.
    lib.easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
  }

  // Connections come from the dial seam; curl's own lookup gets a
  // placeholder so that made-up names need no resolver.
  lib.easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
  lib.easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
  lib.easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &Transfer::on_sockopt);
  lib.easy_setopt(e, CURLOPT_SOCKOPTDATA, this);
  lib.easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close_socket);
  lib.easy_setopt(e, CURLOPT_CLOSESOCKETDATA, engine_.get());
  if (!IpAddress::parse(dial_host_)) {
    std::string entry = dial_host_ + ":" + std::to_string(dial_port_) + ":127.0.0.1";
    resolve_list_ = lib.slist_append(nullptr, entry.c_str());
    lib.easy_setopt(e, CURLOPT_RESOLVE, resolve_list_);
  }
  lib.easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");

  // Method and body.
  if (req.method == "HEAD") {
    lib.easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET" && !source_) {
    lib.easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (source_ || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    if (!source_) {
      req.body.open(source_);  // an empty body: Content-Length: 0
      body_length_ = 0;
    }
    lib.easy_setopt(e, CURLOPT_POST, 1L);
    lib.easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::on_read);
    lib.easy_setopt(e, CURLOPT_READDATA, this);
    lib.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                     body_length_ ? static_cast<curl_off_t>(*body_length_) : static_cast<curl_off_t>(-1));
    if (req.method != "POST") lib.easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    lib.easy_setopt(e, CURLOPT_HTTPGET, 1L);
    lib.easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (!source_) request_sent_.reset();
  if (!source_) up_eof_ = true;

  // Headers: exactly the caller's. curl's own Accept is removed unless the
  // caller gave one; an empty value needs curl's "Name;" form.
  if (!req.headers.has("Accept")) header_list_ = lib.slist_append(header_list_, "Accept:");
  // curl would add "Expect: 100-continue" to large and chunked uploads and
  // stall a second on servers that do not answer it; only a caller asks.
  if (!req.headers.has("Expect")) header_list_ = lib.slist_append(header_list_, "Expect:");
  // curl would label every body it posts a form
  // ("application/x-www-form-urlencoded"), a bodiless POST included.
  if (!req.headers.has("Content-Type")) header_list_ = lib.slist_append(header_list_, "Content-Type:");
  for (const auto& [name, value] : req.headers.entries()) {
    // Framing and the target are ours: a caller's Host, Content-Length,
    // Transfer-Encoding or Trailer could make the server read another
    // request or another body than the one sent.
    const std::string lname = lower(name);
    if (lname == "host" || lname == "content-length" || lname == "transfer-encoding" || lname == "trailer") continue;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    header_list_ = lib.slist_append(header_list_, line.c_str());
  }
  lib.easy_setopt(e, CURLOPT_HTTPHEADER, header_list_);

  lib.easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  lib.easy_setopt(e, CURLOPT_PREREQFUNCTION, &Transfer::on_connected);
  lib.easy_setopt(e, CURLOPT_PREREQDATA, this);
  lib.easy_setopt(e, CURLOPT_HEADERDATA, this);
  lib.easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  lib.easy_setopt(e, CURLOPT_WRITEDATA, this);
  lib.easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  lib.easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  lib.easy_setopt(e, CURLOPT_XFERINFODATA, this);

  head_.url = req.url;
  return Error();
}

Error Transfer::result_error(CURLcode code) {
  if (source_error_) return source_error_;
  if (dial_error_) return Error::wrap(what_ + ": " + dial_error_.message(), dial_error_);
  std::string detail = error_buf_[0] ? std::string(error_buf_) : std::string(lib.easy_strerror(code));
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

Error Transfer::check_timers(Clock::time_point now) {
  const TransportOptions& o = engine_->options;
  if (tls_ && socket_opened_ && !appconnected_ && o.tls_handshake_timeout.count() > 0 &&
      now - *socket_opened_ > o.tls_handshake_timeout) {
    return Error::wrap(what_ + ": " + tls_handshake_timeout_error().message(), tls_handshake_timeout_error());
  }
  if (!headers_complete_ && request_sent_ && o.response_header_timeout.count() > 0 &&
      now - *request_sent_ > o.response_header_timeout) {
    return Error::wrap(what_ + ": " + header_timeout_error().message(), header_timeout_error());
  }
  return Error();
}

void Transfer::fill_upload(std::unique_lock<std::mutex>& lock) {
  // Drop what curl took, beyond what a rewind may need.
  const std::uint64_t keep_from = up_sent_ > kUploadKeep ? up_sent_ - kUploadKeep : 0;
  if (keep_from > up_base_ + up_.size() / 2) {
    const std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(keep_from - up_base_, up_.size()));
    up_.erase(0, drop);
    up_base_ += drop;
  }
  std::size_t cap = kUploadAhead;
  if (body_length_) cap = static_cast<std::size_t>(std::min<std::uint64_t>(cap, *body_length_ - body_read_));
  if (!up_chunk_) up_chunk_ = std::make_unique<char[]>(kUploadAhead);
  char* chunk = up_chunk_.get();
  std::size_t got = 0;
  Error err;
  if (cap > 0) {
    lock.unlock();
    err = source_->read(chunk, cap, got);
    lock.lock();
  }
  if (err) {
    source_error_ = err;
  } else if (got == 0) {
    if (body_length_ && body_read_ < *body_length_) {
      source_error_ = Error("request body ended before its stated length");
    } else {
      up_eof_ = true;
    }
  } else {
    up_.append(chunk, got);
    body_read_ += got;
    if (body_length_ && body_read_ == *body_length_) up_eof_ = true;
  }
  if (up_paused_) {
    up_paused_ = false;
    engine_->post_locked([self = shared_from_this()] {
      if (self->attached_) lib.easy_pause(self->easy_, CURLPAUSE_CONT);
    });
  }
}

Error Transfer::wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready) {
  const TransportOptions& o = engine_->options;
  for (;;) {
    if (failure_) return failure_;
    if (close_requested_) {
      failure_ = body_closed_error();
      return failure_;
    }
    // A cancelled request stops even while bytes are still buffered.
    if (ctx_.done()) {
      Error cause = ctx_.err();
      failure_ = Error::wrap(what_ + ": " + cause.message(), cause);
      return failure_;
    }
    if (progress_) {
      const std::uint64_t sent = std::min<std::uint64_t>(body_read_, ulnow_ > 0 ? static_cast<std::uint64_t>(ulnow_) : 0);
      if (sent > 0 && sent != progress_reported_) {
        progress_reported_ = sent;
        const std::int64_t total = body_length_ ? static_cast<std::int64_t>(*body_length_) : -1;
        auto report = progress_;
        lock.unlock();
        report(sent, total);
        lock.lock();
        continue;
      }
    }
    if (ready()) return Error();
    if (done_) {
      if (result_ != CURLE_OK) failure_ = result_error(result_);
      return failure_;
    }
    const auto now = Clock::now();
    if (Error err = check_timers(now)) {
      failure_ = err;
      return failure_;
    }
    if (must_dial_) {
      must_dial_ = false;
      lock.unlock();
      DialResult d = o.dial(ctx_, dial_host_, dial_port_);
      lock.lock();
      if (d.err) dial_error_ = d.err;
      auto done = std::make_shared<DialResult>(std::move(d));
      engine_->post_locked([self = shared_from_this(), done] { self->dial_finished(std::move(*done)); });
      if (dial_error_) {
        failure_ = Error::wrap(what_ + ": " + dial_error_.message(), dial_error_);
        return failure_;
      }
      continue;
    }
    if (source_ && !up_eof_ && !source_error_ && up_base_ + up_.size() - up_sent_ < kUploadAhead / 2) {
      fill_upload(lock);
      continue;
    }
    // Sleep until the engine reports, or one of our limits is due.
    auto until = now + 1s;
    if (auto d = ctx_.deadline()) until = std::min(until, *d);
    if (!headers_complete_ && request_sent_ && o.response_header_timeout.count() > 0) {
      until = std::min(until, *request_sent_ + o.response_header_timeout);
    }
    if (tls_ && socket_opened_ && !appconnected_) until = std::min(until, *socket_opened_ + o.tls_handshake_timeout);
    cv_.wait_until(lock, until + 1ms);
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
  // The subscription is dropped with the mutex released (drop_ctx_watch):
  // dropping it waits for a callback that may be waiting for the mutex.
  ctx_sub_ = ctx_.on_done([this] {
    std::lock_guard lock(engine_->mu);
    cv_.notify_all();
  });

  std::unique_lock lock(engine_->mu);
  if (engine_->stopping) {
    failure_ = Error(what_ + ": " + kTransportClosed);
    release(lock);
    r.err = failure_;
    return r;
  }
  if (source_) fill_upload(lock);
  engine_->post_locked([self = shared_from_this()] { self->attach(); });
  Error err = wait(lock, [this] { return headers_complete_; });
  if (err) {
    release(lock);
    r.err = err;
    return r;
  }
  r.response.status = head_.status;
  r.response.reason = std::move(head_.reason);
  r.response.http_version = head_.http_version;
  http_version_ = head_.http_version;
  for (auto& [name, value] : raw_headers_) {
    if (lower(name) == "content-length") {
      char* end = nullptr;
      unsigned long long v = std::strtoull(value.c_str(), &end, 10);
      if (end && *end == '\0' && !value.empty()) content_length_ = v;
    }
    r.response.headers.add(std::move(name), std::move(value));
  }
  raw_headers_.clear();
  r.response.url = head_.url;
  if (method_ == "HEAD" || head_.status == 204 || head_.status == 304) {
    // No body: let the transfer finish so the connection can be reused.
    wait(lock, [] { return false; });
    release(lock);
    r.response.set_body(memory_body(""));
    return r;
  }
  lock.unlock();
  r.response.set_body(shared_from_this());
  return r;
}

void Transfer::resume_download() {
  if (!paused_) return;
  paused_ = false;
  engine_->post_locked([self = shared_from_this()] {
    if (self->attached_) lib.easy_pause(self->easy_, CURLPAUSE_CONT);
  });
}

Error Transfer::read(char* buf, std::size_t size, std::size_t& got) {
  got = 0;
  std::unique_lock lock(engine_->mu);
  if (close_requested_) return body_closed_error();
  if (size == 0) return Error();
  Error err = wait(lock, [this] { return rx_off_ < rx_.size(); });
  if (rx_off_ < rx_.size()) {
    got = std::min(size, rx_.size() - rx_off_);
    std::memcpy(buf, rx_.data() + rx_off_, got);
    rx_off_ += got;
    if (rx_off_ == rx_.size()) resume_download();
    return Error();
  }
  if (err) {
    release(lock);
    return err;
  }
  // The end of the body.
  release(lock);
  return Error();
}

void Transfer::close() {
  std::unique_lock lock(engine_->mu);
  close_requested_ = true;
  cv_.notify_all();
  if (released_) return;
  // An HTTP/1.x body cut short costs its connection unless the rest is read:
  // a small rest is read and thrown away in the background.
  const bool drain = attached_ && !done_ && !failure_ && headers_complete_ && http_version_ < 20 &&
                     engine_->options.keep_alives &&
                     (!content_length_ || *content_length_ - std::min(*content_length_, received_) <= kDrainLimit);
  if (!drain) {
    release(lock);
    return;
  }
  released_ = true;
  engine_->post_locked([self = shared_from_this()] {
    if (!self->attached_) return;
    self->draining_ = true;
    self->drain_until_ = Clock::now() + kDrainTime;
    self->rx_.clear();
    self->rx_off_ = 0;
    if (self->paused_) {
      self->paused_ = false;
      lib.easy_pause(self->easy_, CURLPAUSE_CONT);
    }
  });
  // A rest of known small size is waited for, so the next request finds
  // the connection free; a body of unknown length (a stream) drains on its
  // own.
  if (content_length_) cv_.wait_for(lock, kDrainTime + 100ms, [this] { return !attached_; });
  drop_ctx_watch(lock);
}

void Transfer::release(std::unique_lock<std::mutex>& lock) {
  if (!released_) {
    released_ = true;
    // Nothing of a finished transfer is left on the engine; a command still
    // queued for it sees it released and does nothing.
    if (attached_ || waiting_dial_ || owns_dial_) {
      engine_->post_locked([self = shared_from_this()] { self->abandon(); });
      cv_.wait(lock, [this] { return !attached_ && !waiting_dial_ && !owns_dial_; });
    }
  }
  drop_ctx_watch(lock);
}

void Transfer::drop_ctx_watch(std::unique_lock<std::mutex>& lock) {
  Context::Subscription sub = std::move(ctx_sub_);
  lock.unlock();
  sub.reset();
  lock.lock();
}

Transfer::~Transfer() {
  ctx_sub_.reset();
  if (easy_) lib.easy_cleanup(easy_);
  if (header_list_) lib.slist_free_all(header_list_);
  if (resolve_list_) lib.slist_free_all(resolve_list_);
}

// ---- engine thread ----------------------------------------------------------

void Transfer::wake() {
  engine_->moved = true;
  if (wake_queued_) return;
  wake_queued_ = true;
  engine_->to_wake.push_back(shared_from_this());
}

void Transfer::attach() {
  if (attached_ || released_) {
    wake();
    return;
  }
  needs_dial_ = false;
  // A new attempt sends the request body from its start.
  if (up_sent_ != 0) {
    if (up_base_ != 0) {
      source_error_ = Error("the request body cannot be sent again");
      done_ = true;
      result_ = CURLE_SEND_FAIL_REWIND;
      wake();
      return;
    }
    up_sent_ = 0;
  }
  if (lib.multi_add_handle(engine_->multi, easy_) != CURLM_OK) {
    failure_ = Error(what_ + ": cannot start the transfer");
    wake();
    return;
  }
  attached_ = true;
  engine_->attached[easy_] = shared_from_this();
}

void Transfer::detach() {
  if (!attached_) return;
  lib.multi_remove_handle(engine_->multi, easy_);
  attached_ = false;
  wake();
  engine_->attached.erase(easy_);  // may drop the last reference: last
}

void Transfer::on_done(CURLcode code) {
  auto self = shared_from_this();
  detach();
  if (needs_dial_ && !released_) {
    needs_dial_ = false;
    if (engine_->dialing.count(dial_key_)) {
      waiting_dial_ = true;
      engine_->dial_waiters[dial_key_].push_back(self);
    } else {
      engine_->dialing[dial_key_] = self;
      owns_dial_ = true;
      must_dial_ = true;
    }
    wake();
    return;
  }
  done_ = true;
  result_ = code;
  predialed_ = Socket();  // a connection dialed and then not needed
  wake();
}

void Transfer::after_perform(Clock::time_point now, long& wait_ms) {
  if (draining_) {
    if (now >= drain_until_) {
      detach();  // the connection goes with it
      return;
    }
    wait_ms = std::min<long>(wait_ms, std::chrono::duration_cast<std::chrono::milliseconds>(drain_until_ - now).count() + 1);
    return;
  }
  if (headers_complete_) return;
  bool changed = false;
  if (tls_ && socket_opened_ && !appconnected_) {
    curl_off_t t = 0;
    lib.easy_getinfo(easy_, CURLINFO_APPCONNECT_TIME_T, &t);
    if (t > 0) {
      appconnected_ = changed = true;
      learn_multiplexing();
    }
  }
  const bool no_body_bytes = !source_ || (body_length_ && *body_length_ == 0);
  if (no_body_bytes && !request_sent_) {
    // Without body bytes the request is out once curl starts the transfer
    // (curl may never ask an empty body for its end).
    curl_off_t t = 0;
    lib.easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &t);
    if (t > 0) {
      request_sent_ = now;
      changed = true;
    }
  }
  if (changed) wake();
}

int Transfer::on_connected(void* p, char*, char*, int, int) {
  // The connection is up (its TLS handshake done) and the request not sent
  // yet: the earliest moment the handshake's protocol is known, before the
  // answer can come back and free the connection for a waiting transfer.
  auto* t = static_cast<Transfer*>(p);
  if (t->tls_ && !t->appconnected_) {
    t->appconnected_ = true;
    t->learn_multiplexing();
    t->wake();
  }
  if (!t->may_multiplex()) {
    // The destination answers one request per connection. Transfers whose
    // own dial ended before that was known, and that have not taken their
    // new connection yet, are told to take it: otherwise this connection,
    // turning idle once its answer is read (maybe in this very pass), would
    // be reused by them and the new one closed unused. Only a flag of those
    // waiting transfers changes; their connection is chosen later.
    for (auto& [easy, other] : t->engine_->attached) {
      if (other.get() == t || other->dial_key_ != t->dial_key_ || other->own_connection_ ||
          !other->predialed_.valid()) {
        continue;
      }
      lib.easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      other->own_connection_ = true;
    }
  }
  return CURL_PREREQFUNC_OK;
}

void Transfer::learn_multiplexing() {
  // The protocol the handshake settled on tells at once whether the
  // destination multiplexes, long before a response head does: a dial that
  // ends meanwhile must know whether its connection is the one to use.
  curl_tlssessioninfo* info = nullptr;
  if (lib.easy_getinfo(easy_, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_OPENSSL || !info->internals) {
    return;
  }
  const unsigned char* alpn = nullptr;
  unsigned int alpn_len = 0;
  SSL_get0_alpn_selected(static_cast<SSL*>(info->internals), &alpn, &alpn_len);
  engine_->multiplexes[dial_key_] = alpn_len == 2 && std::memcmp(alpn, "h2", 2) == 0;
}

bool Transfer::may_multiplex() const {
  // curl speaks HTTP/2 only over TLS here, and only when asked to.
  const TransportOptions& o = engine_->options;
  if (!o.http2 || !o.keep_alives || !tls_) return false;
  auto known = engine_->multiplexes.find(dial_key_);
  return known == engine_->multiplexes.end() || known->second;
}

void Transfer::dial_finished(DialResult d) {
  owns_dial_ = false;
  engine_->dialing.erase(dial_key_);
  if (!d.err && !released_) {
    // Started first, so that the waiters below find its connection being
    // set up.
    predialed_ = std::move(d.socket);
    // Where the destination answers one request per connection, the new
    // connection is the one this transfer uses: a pooled one that turned
    // idle meanwhile would leave it open for nothing (and is there for the
    // next request). Not where it may multiplex: a fresh connection is not
    // shared by waiting streams.
    if (!may_multiplex()) {
      lib.easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
      own_connection_ = true;
    }
    attach();
  }
  // Whoever waited for this destination tries again: most share the new
  // connection, and the next one to need its own dials.
  auto it = engine_->dial_waiters.find(dial_key_);
  if (it != engine_->dial_waiters.end()) {
    auto waiters = std::move(it->second);
    engine_->dial_waiters.erase(it);
    for (auto& w : waiters) {
      w->waiting_dial_ = false;
      if (w->released_) {
        w->wake();
      } else {
        w->attach();
      }
    }
  }
  wake();
}

void Transfer::abandon() {
  if (waiting_dial_) {
    auto& q = engine_->dial_waiters[dial_key_];
    q.erase(std::remove(q.begin(), q.end(), shared_from_this()), q.end());
    if (q.empty()) engine_->dial_waiters.erase(dial_key_);
    waiting_dial_ = false;
  }
  if (owns_dial_ && !must_dial_) {
    // The dial result is on its way; dial_finished releases the waiters.
  } else if (owns_dial_) {
    // The dial never started: let the next waiter take it.
    must_dial_ = false;
    dial_finished(DialResult{});
    predialed_ = Socket();
  }
  detach();
  wake();
}

void Transfer::cancel() {
  if (!failure_) failure_ = Error(what_ + ": " + kTransportClosed);
  waiting_dial_ = false;
  owns_dial_ = false;
  must_dial_ = false;
  detach();
  wake();
}

// The engines whose threads may still run, for the process's end. Never
// destroyed: transports destroyed after the exit handlers still find it.
struct RunningEngines {
  std::mutex mu;
  std::vector<std::shared_ptr<Engine>> engines;
};

RunningEngines& running_engines() {
  static auto* r = new RunningEngines();
  return *r;
}

// Every engine still running ends, its transfers with it, before OpenSSL's
// exit-time cleanup frees what the engine threads' last steps use.
void end_engines_at_exit() {
  std::vector<std::shared_ptr<Engine>> all;
  {
    RunningEngines& r = running_engines();
    std::lock_guard lock(r.mu);
    all = r.engines;
  }
  for (auto& e : all) e->end();
}

}  // namespace

// ---- engine -------------------------------------------------------------------

Engine::Engine(TransportOptions o) : options(std::move(o)) {
  multi = lib.multi_init();
  lib.multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  lib.multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(std::max(1, options.max_idle_total)));
  // The per-host limit bounds the connections to one host, idle or not:
  // curl cannot cap the idle ones alone. Requests beyond it wait for one.
  lib.multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(std::max(1, options.max_idle_per_host)));
}

Engine::~Engine() {
  if (multi) lib.multi_cleanup(multi);
}

void Engine::post_locked(std::function<void()> fn) {
  if (exited) return;  // nothing of the transfer is on the engine any more
  commands.push_back(std::move(fn));
  wake_locked();
}

void Engine::end() {
  {
    std::lock_guard lock(mu);
    stopping = true;
    wake_locked();
  }
  {
    std::lock_guard lock(join_mu);
    if (thread.joinable()) {
      if (std::this_thread::get_id() == thread.get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }
  RunningEngines& r = running_engines();
  std::lock_guard lock(r.mu);
  std::erase_if(r.engines, [this](const std::shared_ptr<Engine>& e) { return e.get() == this; });
}

void Engine::end_transfers() {
  std::vector<std::shared_ptr<Transfer>> all;
  for (auto& [easy, t] : attached) all.push_back(t);
  for (auto& [key, t] : dialing) all.push_back(t);
  for (auto& [key, waiters] : dial_waiters) all.insert(all.end(), waiters.begin(), waiters.end());
  dialing.clear();
  dial_waiters.clear();
  for (auto& t : all) t->cancel();
}

void Engine::wake_locked() {
  // Outside its poll the engine looks at its commands before it sleeps.
  if (!polling || woken) return;
  woken = true;
  lib.multi_wakeup(multi);
}

void Engine::flush_wakes(std::unique_lock<std::mutex>& lock) {
  if (to_wake.empty()) return;
  std::vector<std::shared_ptr<Transfer>> batch;
  batch.swap(to_wake);
  for (auto& t : batch) t->clear_wake();
  lock.unlock();
  for (auto& t : batch) t->notify();
  batch.clear();  // may drop a transfer's last reference, outside the mutex
  lock.lock();
}

void Engine::run(std::shared_ptr<Engine> self) {
  // TLS writes to a connection the peer closed raise SIGPIPE, which would
  // end the program; blocked here, the write fails with EPIPE instead.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  Engine& e = *self;
  std::unique_lock lock(e.mu);
  for (;;) {
    while (!e.commands.empty()) {
      auto fn = std::move(e.commands.front());
      e.commands.pop_front();
      fn();
    }
    e.flush_wakes(lock);
    if (!e.commands.empty()) continue;
    if (e.stopping) break;
    int running = 0;
    lib.multi_perform(e.multi, &running);
    int queued = 0;
    while (CURLMsg* m = lib.multi_info_read(e.multi, &queued)) {
      if (m->msg != CURLMSG_DONE) continue;
      auto it = e.attached.find(m->easy_handle);
      if (it != e.attached.end()) {
        auto t = it->second;
        t->on_done(m->data.result);
      }
    }
    long wait_ms = -1;
    lib.multi_timeout(e.multi, &wait_ms);
    // With nothing under way nothing needs the backstop: the engine sleeps
    // until a request wakes it or curl names a timer of its own.
    const bool idle = e.attached.empty() && e.dialing.empty() && e.dial_waiters.empty();
    const long limit =
        idle ? kIdlePoll : std::clamp<long>(static_cast<long>(e.options.engine_poll_limit.count()), 1, kIdlePoll);
    if (wait_ms < 0 || wait_ms > limit) wait_ms = limit;
    e.after_perform(Clock::now(), wait_ms);
    e.flush_wakes(lock);
    if (!e.commands.empty()) continue;
    if (e.stopping) continue;
    // libcurl 7.88 can leave response bytes it already took off an HTTP/2
    // connection unhandled while it names neither a timer nor a socket to
    // wait for; the poll would then sit out its whole bound. So a pass that
    // moved anything is followed by another before the engine sleeps.
    const bool again = e.moved && !e.attached.empty();
    e.moved = false;
    if (again) continue;
    e.polling = true;
    e.woken = false;
    lock.unlock();
    lib.multi_poll(e.multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    lock.lock();
    e.polling = false;
  }
  // Whatever is still on the engine ends now: a response held unread fails
  // its next read, and a rest being read away is dropped with its
  // connection. Later commands find the engine gone.
  e.end_transfers();
  e.exited = true;
  e.flush_wakes(lock);
  // The idle connections close here too, where SIGPIPE is blocked, and the
  // last of OpenSSL the engine holds goes before its thread ends.
  lib.multi_cleanup(e.multi);
  e.multi = nullptr;
  for (X509* x : e.extra_cas) X509_free(x);
  e.extra_cas.clear();
}

void Engine::after_perform(Clock::time_point now, long& wait_ms) {
  std::vector<std::shared_ptr<Transfer>> all;
  all.reserve(attached.size());
  for (auto& [easy, t] : attached) all.push_back(t);
  for (auto& t : all) t->after_perform(now, wait_ms);
}

int Engine::on_close_socket(void* p, curl_socket_t fd) {
  static_cast<Engine*>(p)->open_sockets.fetch_sub(1);
  return ::close(fd);
}

CURLcode Engine::on_ssl_ctx(CURL*, void* ssl_ctx, void* p) {
  auto* e = static_cast<Engine*>(p);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (X509* x : e->extra_cas) X509_STORE_add_cert(store, x);
  return CURLE_OK;
}

CurlTransport::Impl::~Impl() {
  if (engine) engine->end();
}

std::shared_ptr<Engine> CurlTransport::Impl::start() {
  std::lock_guard lock(mu);
  if (engine) return engine;
  if (!options.dial) {
    DialOptions d;
    d.connect_timeout = options.connect_timeout;
    d.keep_alive = options.keep_alive;
    options.dial = make_dialer(d);
  }
  auto e = std::make_shared<Engine>(std::move(options));
  const std::string& ca_file = e->options.extra_ca_file;
  if (!ca_file.empty()) {
    FILE* f = std::fopen(ca_file.c_str(), "rb");
    if (!f) {
      e->ca_error = Error("cannot read the extra CA file " + ca_file);
    } else {
      while (X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr)) e->extra_cas.push_back(x);
      std::fclose(f);
      if (e->extra_cas.empty()) e->ca_error = Error("no certificate in " + ca_file);
    }
  }
  e->thread = std::thread([e] { Engine::run(e); });
  pthread_setname_np(e->thread.native_handle(), kEngineThreadName);
  {
    RunningEngines& r = running_engines();
    std::lock_guard lock(r.mu);
    r.engines.push_back(e);
  }
  engine = std::move(e);
  return engine;
}

std::shared_ptr<Engine> CurlTransport::Impl::running() const {
  std::lock_guard lock(mu);
  return engine;
}

CurlTransport::CurlTransport(TransportOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

CurlTransport::~CurlTransport() = default;

HttpResult CurlTransport::round_trip(const Context& ctx, const Request& request) {
  if (const Error& err = load_curl()) {
    HttpResult r;
    r.err = err;
    return r;
  }
  std::shared_ptr<Engine> engine = impl_->start();
  if (engine->ca_error) {
    HttpResult r;
    r.err = engine->ca_error;
    return r;
  }
  auto t = std::make_shared<Transfer>(engine, ctx);
  return t->start(request);
}

int CurlTransport::open_connections() const {
  std::shared_ptr<Engine> engine = impl_->running();
  return engine ? engine->open_sockets.load() : 0;
}

int CurlTransport::idle_connections() const {
  std::shared_ptr<Engine> engine = impl_->running();
  if (!engine) return 0;
  std::lock_guard lock(engine->mu);
  // With no transfer attached every open connection is idle; otherwise an
  // HTTP/2 connection may carry several, so only the count of connections
  // beyond the transfers is sure to be idle.
  const int open = engine->open_sockets.load();
  return std::max(0, open - static_cast<int>(engine->attached.size()));
}

}  // namespace tv::net
