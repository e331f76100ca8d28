#include "controllers/Auth/anonymous_request.h"

#include <utility>

#include "internal/identity/account_ids.h"

namespace tv::auth {

std::string_view withoutTrailingSlashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return base;
}

net::Client withoutRedirects(const net::Client& shared) {
  net::ClientOptions o = shared.options();
  o.follow_redirects = false;
  o.redirect_policy = nullptr;
  o.context_redirect_policy = nullptr;
  return net::Client(std::move(o));
}

net::Client anonymousAccountClient(const net::Client& shared) {
  net::ClientOptions o = withoutRedirects(shared).options();
  // No cookie is sent or stored: the trusted-device cookie belongs to
  // signed-in traffic only.
  o.jar = nullptr;
  return net::Client(std::move(o));
}

bool anonymousAccountRequest(const Context& ctx, const net::Client& shared, std::string_view baseURL,
                             const AnonymousCall& call, const std::function<void(net::Response&)>& on_reply) {
  net::Request req;
  req.method = "POST";
  req.url = std::string(withoutTrailingSlashes(baseURL)) + call.path;
  req.headers.set("Cache-Control", "no-store");
  if (!call.body.empty()) {
    req.headers.set("Content-Type", "application/json");
    req.body = net::RequestBody::from_string(call.body);
  }
  if (call.accept) req.headers.set("Accept", "application/json");
  if (!call.bearer.empty()) req.headers.set("Authorization", "Bearer " + call.bearer);

  auto [deadline, release] = with_timeout(ctx, call.deadline);
  net::Client client = anonymousAccountClient(shared);
  net::HttpResult r = client.send(deadline, std::move(req));
  if (r.err) {
    release();
    return false;
  }
  on_reply(r.response);
  r.response.close();
  release();
  return true;
}

Error readCappedJSON(net::Response& reply, std::size_t cap, json::Value& out) {
  std::string head;
  if (Error err = reply.read_at_most(cap, head)) return err;
  // A value cut by the cap fails as an unexpected end of input.
  return identity::Decode(head, out);
}

}  // namespace tv::auth
