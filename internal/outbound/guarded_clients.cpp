/*
 * Builds the two guarded clients from a transport, a dialer and a redirect policy each. The
 * preview dialer reruns validatePreviewHost, resolves again under the request's context and tries
 * the unblocked answers in order; its transport keeps no connections, so every request and hop
 * passes through it. The image dialer rebuilds an https URL from host and port to reuse
 * validateNativeImageURL, then tries the unblocked answers. The preview redirect policy fails the
 * request on a refused hop and resets its headers; the image policy hands back the redirect
 * response instead. The two accessors each build one default client on first call.
 */
#include "internal/outbound/guarded_clients.h"

#include "internal/url/url.h"

namespace tv::outbound {
namespace {

std::string authority(const std::string& host, std::uint16_t port) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

net::DialOptions connectOptions(std::chrono::milliseconds connectTimeout, std::chrono::seconds keepAlive) {
  net::DialOptions o;
  o.connect_timeout = connectTimeout;
  o.keep_alive = keepAlive;
  return o;
}

net::DialResult failed(Error err) {
  net::DialResult r;
  r.err = std::move(err);
  return r;
}

}  // namespace

net::DialResult previewDialContext(const Context& ctx, const std::string& host, std::uint16_t port,
                                   std::chrono::milliseconds connectTimeout, std::chrono::milliseconds lookupLimit) {
  // The host rules run first, and their error text is returned unchanged.
  if (Error err = validatePreviewHost(ctx, host, lookupLimit)) return failed(err);
  // This second lookup may answer differently from the check's; only its addresses are connected
  // to, and each is judged again below.
  net::ResolveResult answer = net::resolve(ctx, host);
  if (answer.err || answer.addresses.empty()) return failed(Error("host resolution failed"));
  // Preview connections get no keep-alive.
  const net::DialOptions options = connectOptions(connectTimeout, std::chrono::seconds(0));
  Error last;
  for (const net::IpAddress& address : answer.addresses) {
    // Blocked addresses are skipped; this matters when the second lookup differs from the one the
    // host check judged.
    if (isBlockedPreviewIP(address)) continue;
    net::DialResult d = net::connect_address(ctx, address, port, options);
    if (!d.err) return d;
    // The first successful connection is returned; otherwise the last connection error is kept.
    last = d.err;
  }
  // last stays empty only when every address was skipped.
  return failed(last ? last : Error("no safe ip address"));
}

net::DialResult nativeImageDialContext(const Context& ctx, const std::string& host, std::uint16_t port,
                                       std::chrono::milliseconds connectTimeout) {
  if (host.empty() || port == 0) return failed(Error("invalid image address"));
  // A URL built from host and port lets the image dialer apply the same host rules as a full image
  // URL, with no lookup.
  auto target = url::parse("https://" + authority(host, port));
  if (target.err) return failed(Error("invalid image address"));
  if (!validateNativeImageURL(&target.url)) return failed(Error("image address is not public"));
  net::ResolveResult answer = net::resolve(ctx, host);
  // The resolver's error is passed on unchanged.
  if (answer.err) return failed(answer.err);
  const net::DialOptions options = connectOptions(connectTimeout, kImageKeepAlive);
  // Unlike previews, a mixed answer is not refused: private answers are skipped and a public one
  // is used.
  for (const net::IpAddress& address : answer.addresses) {
    if (isBlockedPreviewIP(address)) continue;
    net::DialResult d = net::connect_address(ctx, address, port, options);
    if (!d.err) return d;
    // Once the context has ended, its error is returned instead of trying the next address.
    if (ctx.done()) return failed(ctx.err());
  }
  // Also reached when the answer list is empty or every address was blocked.
  return failed(Error("image address is unreachable"));
}

Error previewRedirectPolicy(const Context& ctx, net::Request& next, const std::vector<const net::Request*>& via,
                            std::chrono::milliseconds lookupLimit) {
  // via holds the requests already made, so the fourth redirect passes and the fifth fails.
  if (via.size() >= 5) return Error("too many redirects");
  auto target = url::parse(next.url);
  // An unparsable target is passed as null, which the guard refuses as "invalid url".
  if (Error err = validatePreviewURLTarget(ctx, target.err ? nullptr : &target.url, lookupLimit)) return err;
  if (!via.empty()) {
    // Later hops carry the first request's User-Agent; Accept and Accept-Language are replaced on
    // every hop, while the first request keeps the caller's values.
    std::string agent = via.front()->headers.get("User-Agent");
    if (!agent.empty()) next.headers.set("User-Agent", agent);
  }
  next.headers.set("Accept", kPreviewAccept);
  next.headers.set("Accept-Language", kPreviewAcceptLanguage);
  return Error();
}

Error nativeImageRedirectPolicy(net::Request& next, const std::vector<const net::Request*>& via) {
  // The third redirect is not followed: use_last_response makes the client return the redirect
  // response instead of an error.
  if (via.size() >= 3) return net::use_last_response();
  auto target = url::parse(next.url);
  // A refused target is handed back the same way rather than failing the request.
  if (target.err || !validateNativeImageURL(&target.url)) return net::use_last_response();
  return Error();
}

net::TransportOptions urlPreviewTransportOptions(const GuardedClientSettings& settings) {
  net::TransportOptions t;
  t.connect_timeout = settings.connect_timeout;
  t.tls_handshake_timeout = kGuardedTLSHandshakeTimeout;
  t.response_header_timeout = kGuardedHeaderTimeout;
  t.keep_alive = std::chrono::seconds(0);
  t.keep_alives = false;  // every request and redirect dials, and so passes the dial-time check
  // With no idle pool, no connection is reused.
  t.max_idle_per_host = 0;
  t.max_idle_total = 0;
  t.idle_timeout = kGuardedIdleTimeout;
  t.http2 = true;
  // With no environment proxy, the dialer opens every connection itself.
  t.proxy_from_environment = false;
  t.extra_ca_file = settings.extra_ca_file;
  const auto connectTimeout = settings.connect_timeout;
  const auto lookupLimit = settings.host_lookup_limit;
  t.dial = [connectTimeout, lookupLimit](const Context& ctx, const std::string& host, std::uint16_t port) {
    return previewDialContext(ctx, host, port, connectTimeout, lookupLimit);
  };
  return t;
}

net::TransportOptions nativeImageTransportOptions(const GuardedClientSettings& settings) {
  net::TransportOptions t;
  t.connect_timeout = settings.connect_timeout;
  t.tls_handshake_timeout = kGuardedTLSHandshakeTimeout;
  t.response_header_timeout = kGuardedHeaderTimeout;
  t.keep_alive = kImageKeepAlive;
  t.keep_alives = true;
  t.max_idle_per_host = kImageMaxIdlePerHost;
  t.max_idle_total = kImageMaxIdle;
  t.idle_timeout = kGuardedIdleTimeout;
  t.http2 = true;
  t.proxy_from_environment = false;
  t.extra_ca_file = settings.extra_ca_file;
  const auto connectTimeout = settings.connect_timeout;
  t.dial = [connectTimeout](const Context& ctx, const std::string& host, std::uint16_t port) {
    return nativeImageDialContext(ctx, host, port, connectTimeout);
  };
  return t;
}

std::shared_ptr<net::Client> newURLPreviewHTTPClient(const GuardedClientSettings& settings) {
  net::ClientOptions o;
  o.transport = std::make_shared<net::CurlTransport>(urlPreviewTransportOptions(settings));
  o.timeout = kPreviewClientTimeout;
  o.follow_redirects = true;
  const auto lookupLimit = settings.host_lookup_limit;
  // The context-taking policy lets the hop's host check resolve under the request's context and
  // deadline.
  o.context_redirect_policy = [lookupLimit](const Context& ctx, net::Request& next,
                                            const std::vector<const net::Request*>& via) {
    return previewRedirectPolicy(ctx, next, via, lookupLimit);
  };
  return std::make_shared<net::Client>(std::move(o));
}

std::shared_ptr<net::Client> newNativeImageHTTPClient(const GuardedClientSettings& settings) {
  net::ClientOptions o;
  o.transport = std::make_shared<net::CurlTransport>(nativeImageTransportOptions(settings));
  o.timeout = kImageClientTimeout;
  o.follow_redirects = true;
  // The image policy needs no context because validateNativeImageURL makes no lookup.
  o.redirect_policy = nativeImageRedirectPolicy;
  return std::make_shared<net::Client>(std::move(o));
}

const std::shared_ptr<net::Client>& urlPreviewHTTPClient() {
  // A function-local static is built once, on first call, with default settings; C++ makes that
  // first initialization thread-safe.
  static const std::shared_ptr<net::Client> client = newURLPreviewHTTPClient();
  return client;
}

const std::shared_ptr<net::Client>& nativeImageHTTPClient() {
  static const std::shared_ptr<net::Client> client = newNativeImageHTTPClient();
  return client;
}

}  // namespace tv::outbound
