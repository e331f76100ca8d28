/*
 * Sends the chat service's contact-list GET and contact DELETE straight through the client and
 * turns each reply into a ContactResult. Both calls build the request, set the shared chat
 * headers, send, and only then create the envelope, so a query or transport failure leaves the
 * envelope empty with just the error set. Accepted bodies are read through readReplyBody's large
 * cap and refused ones through readRefusedBody; both close the reply.
 */
#include "controllers/Auth/contact_calls.h"

#include <utility>

#include "internal/identity/account_ids.h"
#include "internal/text/format.h"
#include "internal/text/log.h"

namespace tv::auth {
ContactResult<ContactList> GetContacts(const Context& ctx, net::Client& client, std::string_view url,
                                       std::string_view token, const std::map<std::string, std::string>* params) {
  ContactResult<ContactList> r;
  net::Request req;
  req.method = "GET";
  // A query that cannot be built ends the call before anything is sent, with no envelope.
  if (Error err = addQuery(url, params, req.url)) {
    r.fail(std::move(err));
    return r;
  }
  setChatAuthHeaders(req, token);
  net::HttpResult sent = client.send(ctx, std::move(req));
  if (sent.err) {
    r.fail(std::move(sent.err));
    return r;
  }
  net::Response& reply = sent.response;
  // The envelope exists from here on, so StatusCode is always the status of a reply that really
  // came.
  r.envelope.emplace();
  r.envelope->StatusCode = reply.status;
  // Anything but 200, 204 included, fails here unread, so the reply is closed by hand.
  if (reply.status != 200) {
    reply.close();
    r.fail(Error(text::sprintf("get contacts: authentication failed: status %d", reply.status)));
    return r;
  }
  std::string body;
  // Each step runs only if the one before it succeeded, so the first failure (read, JSON, list
  // shape) is the one reported.
  Error err = readReplyBody(reply, body);
  json::Value v;
  if (!err) err = identity::Decode(body, v);
  if (!err) err = ReadContactList(v, r.envelope->Response);
  if (err) {
    r.envelope->Error = err.message();
    // The list is cleared so that a failure never carries a partly read list beside its error.
    r.envelope->Response.reset();
    text::log_print("Error decoding login response: " + err.message());
    r.fail(std::move(err));
    return r;
  }
  // A 200 can still leave Response unset, so the log loop is guarded.
  if (r.envelope->Response) {
    for (const Contact& c : *r.envelope->Response) {
      // Only the two numeric ids of each contact are logged.
      text::log_printf("Contacts print id=%d user_id=%d", c.ID, c.UserID);
    }
  }
  return r;
}

ContactResult<bool> RemoveContact(const Context& ctx, net::Client& client, std::string_view url,
                                  std::string_view token) {
  ContactResult<bool> r;
  net::Request req;
  req.method = "DELETE";
  req.url = std::string(url);
  setChatAuthHeaders(req, token);
  net::HttpResult sent = client.send(ctx, std::move(req));
  if (sent.err) {
    r.fail(std::move(sent.err));
    return r;
  }
  net::Response& reply = sent.response;
  r.envelope.emplace();
  r.envelope->StatusCode = reply.status;
  // Both success statuses answer true without reading the body.
  if (reply.status == 200 || reply.status == 204) {
    reply.close();
    r.envelope->Response = true;
    return r;
  }
  std::string body;
  // A failed read reports the read error itself, not a status text.
  if (Error err = readRefusedBody(reply, body)) {
    r.envelope->Error = err.message();
    r.fail(std::move(err));
    return r;
  }
  refuse(r, body, text::sprintf("remove contact failed: status %d", reply.status));
  return r;
}

}  // namespace tv::auth
