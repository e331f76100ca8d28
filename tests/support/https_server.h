#pragma once
// A scripted HTTPS (or plain HTTP) service on 127.0.0.1 with an ephemeral
// port, for tests of everything that talks HTTP. It records every request
// (method, target, path, query, headers, body) and answers each from a
// script: status, headers, body, a delay, an early close, a chunked or
// event-stream body fed over time, or no answer at all. Certificates come
// from the test PKI made at test time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/test_pki.h"

namespace tv::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;   // without "?"
  HeaderList headers;  // in order, names as sent
  std::string body;    // de-chunked
  std::uint64_t body_length = 0;  // bytes of the body read (all of it unless answered first)
  int connection = 0;  // which accepted connection carried it (1, 2, ...)

  // The first value of `name` (any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_values(std::string_view name) const;
};

// Lines written to a streaming response as the test pushes them.
class EventFeed {
 public:
  void push(std::string bytes);
  // Ends the response (the last chunk is written).
  void finish();
  // Drops the connection without ending the response.
  void drop();

  // Server side: the next bytes, or nullopt at the end; `dropped` tells
  // whether the end is a dropped connection.
  std::optional<std::string> next(bool& dropped);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> items_;
  bool finished_ = false;
  bool dropped_ = false;
};

struct ScriptedResponse {
  int status = 200;
  std::string reason;  // default: the standard phrase
  HeaderList headers;
  std::string body;
  // Waits before the response head is written.
  std::chrono::milliseconds delay{0};
  // Announces the whole body but sends only its first `close_after` bytes,
  // then drops the connection.
  std::optional<std::size_t> close_after;
  // Drops the connection right after reading the request, with no answer.
  bool drop_without_answer = false;
  // Never answers (the connection stays open until the client leaves or the
  // server stops).
  bool hang = false;
  // Sends the body in chunks (Transfer-Encoding: chunked), these ones, with
  // `chunk_interval` between them, then `feed`'s items as they are pushed.
  std::vector<std::string> chunks;
  std::chrono::milliseconds chunk_interval{0};
  std::shared_ptr<EventFeed> feed;
  // After those, this chunk again and again (`chunk_interval` between)
  // until the client leaves or the server stops: a body that never ends.
  std::string endless_chunk;
  // Closes the connection after this answer.
  bool close_connection = false;
};

// An event-stream answer whose events the test pushes through `feed`.
ScriptedResponse event_stream(std::shared_ptr<EventFeed> feed);

enum class TlsMode {
  modern,     // TLS 1.2 and 1.3
  tls11_only  // TLS 1.1 only (to prove clients refuse it)
};

struct ServerOptions {
  bool tls = true;
  TlsMode tls_mode = TlsMode::modern;
  // The certificate served; default_pki() when null.
  const TestPki* pki = nullptr;
};

// How the server takes a request's body before it answers.
enum class BodyReading {
  kRecord,       // read whole (at most 256 MiB) and kept in the record
  kDiscard,      // read to its end and thrown away (no limit); the record
                 // keeps only its length, in `body_length`
  kAnswerFirst,  // not read: the answer goes out right after the head, and
                 // the connection is closed with the body unread
};

class HttpsServer {
 public:
  explicit HttpsServer(ServerOptions options = {});
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>" + path (or http:// without TLS).
  std::string url(std::string_view path = "/") const;
  // The same with another host name (mapped to loopback by the test).
  std::string url_for_host(std::string_view host, std::string_view path = "/") const;
  // The CA file clients must trust to reach this server.
  const std::string& ca_file() const;

  // Answers are taken from the queue in order; when it is empty, from the
  // handler; without a handler, 200 with an empty body.
  void enqueue(ScriptedResponse response);
  void set_handler(std::function<ScriptedResponse(const RecordedRequest&)> handler);
  // For the requests read from now on.
  void set_body_reading(BodyReading mode);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  // Waits until `n` requests were recorded; false on time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  int connections_accepted() const;
  // Bytes of chunked bodies written so far, over every connection.
  std::uint64_t chunked_bytes_sent() const;
  int handshakes_failed() const;
  // The ALPN protocols the latest TLS client offered ("h2", "http/1.1"...).
  // The server itself speaks HTTP/1.1 only and selects none.
  std::vector<std::string> alpn_offered() const;
  // Waits until `n` TLS handshakes failed; false on time-out.
  bool wait_for_failed_handshakes(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace tv::testing
