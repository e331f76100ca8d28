#pragma once
// App's clients for a test: the program's own desktop clients (API and
// upload, with their timeouts), trusting the test CA and ignoring the
// machine's proxy settings. Every area's tests hand them to App the same
// way, through its options.
#include <string>

#include "app/app.h"
#include "app/http/desktop_http.h"

namespace tv::app::testing {

inline void useLoopbackClients(App::Options& options, const std::string& caFile) {
  net::TransportOptions base;
  base.extra_ca_file = caFile;
  base.proxy_from_environment = false;
  options.apiClient = newDesktopHTTPClient(nullptr, kSharedAPITimeout, kSharedAPIHeaderTimeout, base);
  options.uploadClient = newDesktopHTTPClient(nullptr, kSharedUploadTimeout, kSharedUploadHeaderTimeout, base);
  options.transportBase = base;
}

}  // namespace tv::app::testing
