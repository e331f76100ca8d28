/*
 * Builds the desktop HTTP clients and the process-wide shared pair. newDesktopHTTPClient stacks
 * three transports: a curl transport with fixed pool and timeout settings, an identity layer that
 * stamps the client-version headers, and DesktopTransport outermost, whose inner layer can be
 * swapped under its mutex. Redirects are not followed; the 3xx reply itself is the result.
 * initSharedHTTPClients runs its body once per process. It builds a trusted-device cookie jar and
 * an API client and an upload client that share it, and it returns the same stored error on every
 * later call.
 */
#include "app/http/desktop_http.h"

#include "configs/build_settings.h"
#include "internal/identity/client_headers.h"

namespace tv::app {

// The inner layer is copied under the lock and the round trip runs outside it. A set_inner during
// a long request therefore neither waits nor blocks it, and the request in flight keeps the old
// layer alive through its shared_ptr.
net::HttpResult DesktopTransport::round_trip(const Context& ctx, const net::Request& request) {
  return inner()->round_trip(ctx, request);
}

std::shared_ptr<net::Transport> DesktopTransport::inner() const {
  std::lock_guard<std::mutex> lock(mu_);
  return inner_;
}

// A null layer is ignored, so round_trip always has an inner transport to call.
void DesktopTransport::set_inner(std::shared_ptr<net::Transport> inner) {
  if (!inner) return;
  std::lock_guard<std::mutex> lock(mu_);
  inner_ = std::move(inner);
}

// Returning use_last_response makes the client hand back the redirect reply as the answer instead
// of sending a second request.
Error rejectAPIRedirect(net::Request&, const std::vector<const net::Request*>&) { return net::use_last_response(); }

std::shared_ptr<net::Client> newDesktopHTTPClient(std::shared_ptr<net::CookieJar> jar,
                                                  std::chrono::milliseconds timeout,
                                                  std::chrono::milliseconds response_header_timeout,
                                                  net::TransportOptions base) {
  // The caller's base options, such as CA file and proxy settings, are kept; the pool, keep-alive,
  // HTTP/2 and timeout settings below override whatever base set for them.
  net::TransportOptions o = std::move(base);
  o.connect_timeout = std::chrono::seconds(30);
  o.keep_alive = std::chrono::seconds(30);
  o.idle_timeout = std::chrono::seconds(90);
  o.tls_handshake_timeout = kTLSHandshakeTimeout;
  o.keep_alives = true;
  o.max_idle_total = kMaxIdleConnections;
  o.max_idle_per_host = kMaxIdleConnectionsPerHost;
  o.http2 = true;
  o.response_header_timeout = response_header_timeout;

  auto curl = std::make_shared<net::CurlTransport>(std::move(o));
  auto identity = std::make_shared<identity::ClientTransport>(curl, std::string(configs::kClientVersion));
  net::ClientOptions co;
  co.transport = std::make_shared<DesktopTransport>(identity);
  co.timeout = timeout;
  co.jar = std::move(jar);
  co.follow_redirects = false;
  co.redirect_policy = rejectAPIRedirect;
  return std::make_shared<net::Client>(std::move(co));
}

DesktopTransport* desktopTransport(net::Client& client) { return dynamic_cast<DesktopTransport*>(&client.transport()); }

namespace {

struct SharedState {
  std::once_flag once;
  Error err;
  SharedHTTPClients clients;
};

SharedState& shared_state() {
  static SharedState s;
  return s;
}

}  // namespace

Error initSharedHTTPClients(std::shared_ptr<authcookies::Store> store, net::TransportOptions base) {
  SharedState& s = shared_state();
  // The lambda runs only on the first call. A failure is kept in s.err and returned to every later
  // caller without retrying, and the clients then stay null.
  std::call_once(s.once, [&] {
    if (!store) {
      std::shared_ptr<platform::CredentialStore> system = platform::make_secret_service_store();
      store = std::make_shared<trustedDeviceKeyring>(std::move(system));
    }
    std::shared_ptr<DesktopCookieJar> jar;
    s.err = newTrustedDeviceJar(configs::kAuthServiceURL, std::move(store), jar);
    if (s.err) return;
    s.clients.jar = jar;
    s.clients.api = newDesktopHTTPClient(jar, kSharedAPITimeout, kSharedAPIHeaderTimeout, base);
    s.clients.upload = newDesktopHTTPClient(jar, kSharedUploadTimeout, kSharedUploadHeaderTimeout, base);
  });
  return s.err;
}

const SharedHTTPClients& sharedHTTPClients() {
  initSharedHTTPClients();
  return shared_state().clients;
}

}  // namespace tv::app
