#pragma once
// A real ActionCable server on 127.0.0.1 for the notification cable's tests:
// Debian's ruby-actioncable run by a single-process puma over TLS with the
// test PKI, its application in tests/support/cable_server.ru. It listens on
// an ephemeral port (read from puma's "Listening on" line), keeps its
// listening socket across a restart, and is stopped by its pid. Ruby takes seconds to start:
// a test program starts one and shares it.
//
// Its channels: "NotificationSocketChannel" answers get_notifications with
// three rows and mark_as_interacted by echoing the id it received;
// "TransactionChannel" answers get_pub_credentials and subscription_status.
// Connections need a bearer token the test allowed; subscriptions need the
// same token in their identifier.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tv::testing {

class CableServer {
 public:
  // Starts puma, or throws std::runtime_error saying why it could not.
  CableServer();
  ~CableServer();
  CableServer(const CableServer&) = delete;
  CableServer& operator=(const CableServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "wss://127.0.0.1:<port>/cable".
  std::string url() const;
  // The CA file clients must trust.
  const std::string& ca_file() const { return ca_file_; }

  // Accepts connections bearing `token`; with refuse_subscriptions its
  // subscriptions are rejected.
  void allow(std::string_view token, bool refuse_subscriptions = false);

  // Restarts puma (every open connection drops) on the same listening
  // socket; returns once it serves again.
  void restart();

  // The server's log (puma's and ActionCable's lines) so far.
  std::string log() const;
  // Occurrences of `needle` in the log.
  int count(std::string_view needle) const;
  // Waits until the log holds `needle` at least `n` times.
  bool wait_for(std::string_view needle, int n = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  void start();
  void stop();

  std::string dir_;
  std::string ca_file_;
  std::string log_path_;
  std::string tokens_path_;
  std::uint16_t port_ = 0;
  int restarts_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tv::testing
