/*
 * Wraps a base transport so that a bearer-token request to a watched origin gets one
 * refresh-and-replay when the server answers 401, or 409 with a stale employee snapshot code. Each
 * request copies the hooks under the mutex and then runs without holding it, so reconfigure can
 * swap them at any time. round_trip sends once, probes the reply, and asks the refresh hook for a
 * new token. It replays only GET or HEAD with a replayable body, after draining the first reply.
 * configureAPIUnauthorizedRetry either installs this wrapper or reconfigures one already in place.
 */
#include "app/session/api_unauthorized_retry.h"

#include <any>
#include <utility>

#include "internal/json/parse.h"
#include "internal/json/value.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {

namespace {

// The context entry is identified by this variable's address, not by its value, so no other key
// can collide with it.
const char kEmployeeRefreshMarkKey = 0;

}  // namespace

Context withEmployeeRefreshMark(const Context& parent) {
  return with_value(parent, &kEmployeeRefreshMarkKey, std::any(true));
}

bool hasEmployeeRefreshMark(const Context& ctx) {
  const std::any* v = ctx.value(&kEmployeeRefreshMarkKey);
  if (v == nullptr) return false;
  const bool* b = std::any_cast<bool>(v);
  // A mark stored as anything other than a bool counts as absent.
  return b != nullptr && *b;
}

apiUnauthorizedRetryTransport::apiUnauthorizedRetryTransport(std::shared_ptr<net::Transport> base,
                                                             AllowedBaseURLsFunc allowed, RefreshFunc refresh,
                                                             SnapshotChangedFunc snapshotChanged)
    : base_(std::move(base)), hooks_{std::move(allowed), std::move(refresh), std::move(snapshotChanged)} {}

void apiUnauthorizedRetryTransport::reconfigure(AllowedBaseURLsFunc allowed, RefreshFunc refresh,
                                                SnapshotChangedFunc snapshotChanged) {
  std::lock_guard lock(mu_);
  hooks_.allowedBaseURLs = std::move(allowed);
  hooks_.refresh = std::move(refresh);
  // A null snapshot hook keeps the previous one. The origins and refresh hooks are always
  // replaced, even by empty ones.
  if (snapshotChanged) hooks_.snapshotChanged = std::move(snapshotChanged);
}

apiUnauthorizedRetryTransport::Hooks apiUnauthorizedRetryTransport::hooks() const {
  std::lock_guard lock(mu_);
  // The copy lets round_trip call the hooks without holding mu_, and a concurrent reconfigure does
  // not affect a request already in progress.
  return hooks_;
}

namespace {

bool watched(const std::string& url, const AllowedBaseURLsFunc& allowed) {
  if (!allowed) return false;
  // The list is fetched on every request, so it may change between calls. An empty list means no
  // origin is watched.
  for (const std::string& base : allowed()) {
    if (sameHTTPOrigin(url, base)) return true;
  }
  return false;
}

bool replayable(const net::Request& request) {
  if (request.method != "GET" && request.method != "HEAD") return false;
  // An empty body, or one of known zero length, is replayable. Anything else depends on the body
  // itself. Any method other than GET or HEAD is never replayed.
  if (request.body.empty()) return true;
  auto len = request.body.length();
  if (len && *len == 0) return true;
  return request.body.replayable();
}

}  // namespace

net::HttpResult apiUnauthorizedRetryTransport::round_trip(const Context& ctx, const net::Request& request) {
  if (!base_) return {{}, Error("retry transport has no base transport")};
  const Hooks h = hooks();
  const std::string rejected = bearerToken(request.headers.get("Authorization"));
  // A request without a bearer token, or to an origin outside the list, passes straight through
  // with no retry.
  if (rejected.empty() || !watched(request.url, h.allowedBaseURLs)) return base_->round_trip(ctx, request);

  net::HttpResult first = base_->round_trip(ctx, request);
  if (first.err || !h.refresh) return first;
  const int status = first.response.status;
  bool stale = false;
  // Only a 409 body is probed. A stale-snapshot 409 then follows the same path as a 401.
  if (status == 409) stale = employeeSnapshotStale(first.response);
  if (status != 401 && !stale) return first;

  // The hook gets true before the refresh and false only if the refresh yields nothing usable.
  // After a successful refresh it hears nothing more from here.
  if (stale && h.snapshotChanged) h.snapshotChanged(true);
  Context refreshCtx = stale ? withEmployeeRefreshMark(ctx) : ctx;
  RefreshResult fresh = h.refresh(refreshCtx, rejected);
  const std::string token(text::trim(fresh.token));
  // A refresh that returns the rejected token again would just be refused again, so the first
  // reply is returned instead.
  if (fresh.err || token.empty() || token == rejected) {
    if (stale && h.snapshotChanged) h.snapshotChanged(false);
    return first;
  }
  // The session holds the new token now; an unsafe request is left to the
  // caller rather than sent twice.
  if (!replayable(request)) return first;

  // The first reply is drained and closed before it is dropped in favour of the replay.
  drainAndCloseResponse(first.response);
  net::Request again;
  if (Error err = cloneRequestWithBearer(request, token, again)) return {{}, err};
  return base_->round_trip(ctx, again);
}

std::shared_ptr<net::Transport> configureAPIUnauthorizedRetry(std::shared_ptr<net::Transport> current,
                                                             AllowedBaseURLsFunc allowed, RefreshFunc refresh,
                                                             SnapshotChangedFunc snapshotChanged) {
  if (!allowed || !refresh) return current;
  // Reconfiguring an existing wrapper in place avoids stacking a second retry layer on top of it.
  if (auto* existing = dynamic_cast<apiUnauthorizedRetryTransport*>(current.get())) {
    existing->reconfigure(std::move(allowed), std::move(refresh), std::move(snapshotChanged));
    return current;
  }
  if (!current) current = std::make_shared<net::CurlTransport>();
  return std::make_shared<apiUnauthorizedRetryTransport>(std::move(current), std::move(allowed),
                                                         std::move(refresh), std::move(snapshotChanged));
}

// For example, ("HTTPS", "") gives "443", while ("ftp", "") gives "", which still matches another
// empty port.
std::string effectiveURLPort(std::string_view scheme, std::string_view explicitPort) {
  if (!explicitPort.empty()) return std::string(explicitPort);
  if (text::equal_fold(scheme, "http")) return "80";
  if (text::equal_fold(scheme, "https")) return "443";
  return {};
}

bool sameHTTPOrigin(std::string_view requestURL, std::string_view baseURL) {
  if (requestURL.empty()) return false;
  url::ParseResult req = url::parse(requestURL);
  url::ParseResult base = url::parse(text::trim(baseURL));
  if (req.err || base.err) return false;
  if (base.url.scheme.empty() || base.url.host.empty()) return false;
  return text::equal_fold(req.url.scheme, base.url.scheme) &&
         text::equal_fold(req.url.hostname(), base.url.hostname()) &&
         effectiveURLPort(req.url.scheme, req.url.port()) == effectiveURLPort(base.url.scheme, base.url.port());
}

std::string bearerToken(std::string_view authorization) {
  std::vector<std::string_view> parts = text::fields(text::trim(authorization));
  // "Bearer a b" splits into three fields and so yields "". A scheme other than Bearer also yields
  // "".
  if (parts.size() != 2 || !text::equal_fold(parts[0], "Bearer")) return {};
  return std::string(text::trim(parts[1]));
}

bool employeeSnapshotStale(net::Response& response) {
  if (!response.has_body()) return false;
  std::string head;
  bool more = false;
  Error err = response.read_at_most(kStaleSnapshotProbeBytes, head, &more);
  // Whatever was read goes back in front of the rest, so the caller still
  // reads the whole body.
  response.unread(head);
  // A read error, or a body longer than the probe size, is never treated as stale.
  if (err || more) return false;
  json::Value doc;
  if (json::decode(head, doc) || !doc.is_object()) return false;
  const json::Value* code = doc.get("code");
  if (code == nullptr) return false;
  auto s = code->as_string();
  return s && *s == "EMPLOYEE_ACL_STALE";
}

Error cloneRequestWithBearer(const net::Request& request, std::string_view token, net::Request& out) {
  out = request;
  // out has already been assigned the copy even when this error is returned.
  if (!request.body.empty() && !request.body.replayable()) {
    return Error("request body cannot be sent again");
  }
  out.headers.set("Authorization", "Bearer " + std::string(token));
  return {};
}

void drainAndCloseResponse(net::Response& response) {
  std::string sink;
  (void)response.read_at_most(kDrainBeforeReplayBytes, sink);
  response.close();
}

}  // namespace tv::app
