#pragma once
// The HTTP clients of the program's own services. Every client made here
// speaks TLS 1.2 or newer, tries HTTP/2, never follows a redirect (the 3xx
// response is the answer), adds the client identity headers to every request,
// and ends a request whose response headers do not arrive in time, counted
// from the end of the request body so a long upload never trips it.
//
// Two shared clients serve nearly every REST call and upload of the program;
// both keep the trusted-device cookie jar.
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "app/http/desktop_cookies.h"
#include "internal/core/error.h"
#include "internal/net/http.h"

namespace tv::app {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kSharedAPITimeout = 20s;
inline constexpr std::chrono::milliseconds kSharedAPIHeaderTimeout = 15s;
inline constexpr std::chrono::milliseconds kSharedUploadTimeout = 900s;
inline constexpr std::chrono::milliseconds kSharedUploadHeaderTimeout = 30s;
inline constexpr std::chrono::milliseconds kTLSHandshakeTimeout = 10s;
inline constexpr int kMaxIdleConnections = 100;
inline constexpr int kMaxIdleConnectionsPerHost = 10;

// The outermost transport of a desktop client. It forwards to a replaceable
// inner transport, so a layer such as refresh-and-replay can be put around
// the identity transport once the session exists.
class DesktopTransport final : public net::Transport {
 public:
  explicit DesktopTransport(std::shared_ptr<net::Transport> inner) : inner_(std::move(inner)) {}
  net::HttpResult round_trip(const Context& ctx, const net::Request& request) override;
  std::shared_ptr<net::Transport> inner() const;
  void set_inner(std::shared_ptr<net::Transport> inner);

 private:
  mutable std::mutex mu_;
  std::shared_ptr<net::Transport> inner_;
};

// The redirect policy: stop and hand back the redirect response itself.
Error rejectAPIRedirect(net::Request& next, const std::vector<const net::Request*>& via);

// A client of the program's own services. `timeout` bounds the whole
// exchange, body included (zero: none); `response_header_timeout` bounds the
// wait for the response headers after the request body went out. `base`
// carries settings that are not the program's to fix (trusted CA files and
// dialing in tests); everything the table of client settings fixes is set here.
std::shared_ptr<net::Client> newDesktopHTTPClient(std::shared_ptr<net::CookieJar> jar,
                                                  std::chrono::milliseconds timeout,
                                                  std::chrono::milliseconds response_header_timeout,
                                                  net::TransportOptions base = {});

// The outermost transport of a client made by newDesktopHTTPClient.
DesktopTransport* desktopTransport(net::Client& client);

struct SharedHTTPClients {
  std::shared_ptr<DesktopCookieJar> jar;
  std::shared_ptr<net::Client> api;     // 20 s overall, 15 s to the headers
  std::shared_ptr<net::Client> upload;  // 900 s overall, 30 s to the headers
};

// Makes the trusted-device jar (for the account service) and the two shared
// clients, once per process; later calls return the first outcome. A failure
// must stop the program. Without a store, the system credential store is used.
Error initSharedHTTPClients(std::shared_ptr<authcookies::Store> store = nullptr,
                            net::TransportOptions base = {});
// The shared clients (made on first use with the defaults when
// initSharedHTTPClients was not called; empty on failure).
const SharedHTTPClients& sharedHTTPClients();

}  // namespace tv::app
