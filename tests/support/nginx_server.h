#pragma once
// A private nginx on 127.0.0.1, for tests that need an HTTP peer this
// project did not write: HTTPS with HTTP/2 (or HTTP/1.1 only), static files
// and WebDAV PUT uploads into a folder of the test's own. Each instance runs
// its own nginx master process in the foreground, with its configuration,
// pid file, logs, temporary files and served folder in a fresh temporary
// folder, on a free port; it is stopped by its pid. The system's nginx
// service is never touched.
//
// Every request is logged with its connection's serial number, so a test
// can count the connections a client opened.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "tests/support/test_pki.h"

namespace tv::testing {

struct NginxOptions {
  // Offer HTTP/2 through ALPN; off: HTTP/1.1 only.
  bool http2 = true;
  // The certificate served; default_pki() when null.
  const TestPki* pki = nullptr;
  // More directives inside the server block (locations, limits).
  std::string server_config;
};

// One line of the access log.
struct NginxLogRecord {
  long connection = 0;          // $connection: the connection's serial number
  long connection_request = 0;  // $connection_requests
  std::string method;
  std::string uri;
  std::string protocol;  // "HTTP/2.0", "HTTP/1.1"
  int status = 0;
  std::string content_type;   // "-" when the request had none
  std::string authorization;  // "-" when the request had none
};

class NginxServer {
 public:
  // Starts nginx, or throws std::runtime_error saying why it could not
  // (no nginx, no WebDAV module, a start-up error with nginx's own words).
  explicit NginxServer(NginxOptions options = {});
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:<port>" + path.
  std::string url(std::string_view path = "/") const;
  // The CA file clients must trust to reach this server.
  const std::string& ca_file() const { return ca_file_; }
  // The served folder: GET reads from it, PUT writes into it.
  const std::string& root() const { return root_; }
  // Writes a file to serve at `path` ("/a/b.txt").
  void put_file(std::string_view path, std::string_view content) const;
  // The content of a served (or uploaded) file; "" when there is none.
  std::string file(std::string_view path) const;

  std::vector<NginxLogRecord> log() const;
  // Waits until the log holds `n` requests; false on time-out.
  bool wait_for_log(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Distinct connections that carried a logged request.
  std::size_t connections() const;

 private:
  bool start_once(std::string& why);
  void stop();

  NginxOptions options_;
  std::string dir_;
  std::string root_;
  std::string ca_file_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tv::testing
