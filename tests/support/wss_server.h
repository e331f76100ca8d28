#pragma once
// A websocket server on 127.0.0.1 (an ephemeral port) for client tests. TLS
// uses the test PKI. It records each upgrade request and every frame it
// receives, and the test drives it: send text, ping or close frames, drop the
// TCP connection, refuse or delay the upgrade, never answer, never read.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/test_pki.h"

namespace tv::testing {

struct WsUpgradeRecord {
  std::string target;  // path and query as requested
  std::vector<std::pair<std::string, std::string>> headers;
  std::string sni;  // TLS server name the client sent (empty when none)
  // First value of a header, by case-insensitive name; empty when absent.
  std::string header(std::string_view name) const;
};

enum class WsFrameKind { text, binary, ping, pong, close };

struct WsFrameRecord {
  WsFrameKind kind;
  std::string data;    // payload, or the close reason
  int close_code = 0;  // close frames; 1005 when the frame had no code
};

class WssServer {
 public:
  struct Options {
    const TestPki* pki = nullptr;  // default_pki() when null
    bool tls = true;
    // Accept the TCP connection and never say a word.
    bool hang_before_tls = false;
    // Read the upgrade request and never answer it.
    bool hang_before_upgrade = false;
    // Answer the upgrade after this delay.
    std::chrono::milliseconds upgrade_delay{0};
    // Answer the upgrade with this HTTP status instead of switching.
    int refuse_status = 0;
    // Sec-WebSocket-Protocol of the answer: unset echoes the client's offer,
    // an empty text sends none.
    std::optional<std::string> answer_subprotocol;
    // Read frames after the upgrade; false makes a peer that never reads.
    bool read_frames = true;
    // The port to listen on; 0 takes an ephemeral one. A fixed port lets a
    // test stop a server and start another at the same address (a restart).
    uint16_t port = 0;
  };

  WssServer();
  explicit WssServer(Options options);
  ~WssServer();
  WssServer(const WssServer&) = delete;
  WssServer& operator=(const WssServer&) = delete;

  uint16_t port() const;
  // "wss://127.0.0.1:<port><path>" ("ws://" without TLS).
  std::string url(std::string_view path_and_query = "/ws") const;
  std::string url_for_host(std::string_view host, std::string_view path_and_query = "/ws") const;

  // Bounded waits; true when the condition held in time.
  bool wait_upgrades(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_requests(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_frames(const std::function<bool(const std::vector<WsFrameRecord>&)>& pred,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5), int session = -1) const;
  // True once the session's connection ended (either side closed it).
  bool wait_ended(std::chrono::milliseconds timeout = std::chrono::seconds(5), int session = -1) const;

  // Upgrade requests received, in arrival order (refused ones included).
  std::vector<WsUpgradeRecord> requests() const;
  // Frames received by a session; -1 is the latest upgraded session.
  std::vector<WsFrameRecord> frames(int session = -1) const;
  size_t accepted() const;  // TCP connections accepted so far
  // Indices of the sessions upgraded so far, in upgrade order (the indices
  // frames() and the actions take).
  std::vector<int> upgraded_sessions() const;
  // Upgraded sessions whose connection has not ended yet, now and at most:
  // the peak is taken each time a session upgrades, counting that session.
  size_t live() const;
  size_t max_live() const;

  // Actions on an upgraded session (-1: the latest). Frames are sent in
  // call order; each call returns once its frame is queued, not sent.
  void send_text(std::string text, int session = -1);
  void send_ping(std::string payload, int session = -1);
  void send_close(int code, std::string reason, int session = -1);
  // Writes `bytes` as they are (through TLS when on), outside any frame: a
  // hand-made frame header, a broken frame.
  void send_raw(std::string bytes, int session = -1);
  void drop(int session = -1);
  // From now on upgrade requests wait unanswered until release_upgrades(),
  // which answers those held and every later one at once again: a test
  // holds a client in the middle of its connect.
  void hold_upgrades();
  void release_upgrades();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tv::testing
