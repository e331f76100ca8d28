#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tv::testing {

// A minimal HTTP CONNECT proxy on 127.0.0.1 that records every CONNECT
// target and tunnels to 127.0.0.1 at the target's port (or a fixed port), so
// made-up host names reach loopback servers.
class ConnectProxy {
 public:
  struct Options {
    uint16_t upstream_port = 0;  // 0: the port of the CONNECT target
    int refuse_status = 0;       // answer every CONNECT with this status
  };
  ConnectProxy();
  explicit ConnectProxy(Options options);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  uint16_t port() const;
  std::string url() const;  // "http://127.0.0.1:<port>"
  std::vector<std::string> targets() const;
  std::vector<std::string> authorizations() const;  // Proxy-Authorization values ("" when none)

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tv::testing
