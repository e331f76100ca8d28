/*
 * Finds a user by tag, sends the contact request that may follow a lookup, and adds a contact by
 * public UUID. The two local helpers hold the envelope protocol: send sets the chat headers and
 * creates the envelope only when a reply came, and readBody picks the cap by success and records a
 * read failure in both the envelope and the result. GetUserByVerevir runs LookupUserByVerevir
 * first and returns its result, adding only an error when the follow-up fails.
 */
#include "controllers/Auth/contact_lookup.h"

#include <utility>

#include "internal/json/write.h"
#include "internal/text/format.h"
#include "internal/text/text.h"
#include "internal/userid/userid.h"

namespace tv::auth {
namespace {

// Sends `req` with the contact headers; no envelope when no reply came.
template <class T>
bool send(const Context& ctx, net::Client& client, net::Request req, std::string_view token, ContactResult<T>& r,
          net::Response& reply) {
  // The headers are set here so that every request built below gets them the same way.
  setChatAuthHeaders(req, token);
  net::HttpResult sent = client.send(ctx, std::move(req));
  if (sent.err) {
    r.fail(std::move(sent.err));
    return false;
  }
  // The reply is moved out to the caller, who reads and closes it.
  reply = std::move(sent.response);
  r.envelope.emplace();
  r.envelope->StatusCode = reply.status;
  return true;
}

// Reads a body by the status's cap; a read failure becomes the result.
template <class T>
bool readBody(net::Response& reply, bool success, ContactResult<T>& r, std::string& body) {
  // A success reads through the 16 MiB reply cap and a refusal through the error cap; both helpers
  // close the reply.
  Error err = success ? readReplyBody(reply, body) : readRefusedBody(reply, body);
  if (!err) return true;
  r.envelope->Error = err.message();
  r.fail(std::move(err));
  return false;
}

}  // namespace

// ID wins when positive; e.g. ID 0 and UserID 42 give 42, and both zero give 0, which callers
// treat as missing.
std::int64_t contactRequestTarget(const Contact& c) { return c.ID > 0 ? c.ID : c.UserID; }

// A contact is empty only when both ids are zero and the tag is blank.
bool isEmptyContact(const Contact& c) { return c.ID == 0 && c.UserID == 0 && isBlank(c.VereVir); }

ContactResult<Contact> LookupUserByVerevir(const Context& ctx, net::Client& client, std::string_view url,
                                           std::string_view token,
                                           const std::map<std::string, std::string>* params) {
  ContactResult<Contact> r;
  net::Request req;
  req.method = "GET";
  if (Error err = addQuery(url, params, req.url)) {
    r.fail(std::move(err));
    return r;
  }
  net::Response reply;
  if (!send(ctx, client, std::move(req), token, r, reply)) return r;
  const int status = reply.status;
  std::string body;
  // The body is read before the status is judged because a refusal takes its text from it.
  if (!readBody(reply, status == 200, r, body)) return r;
  if (status != 200) {
    // A 401 gets its own fallback text; any other refusal, e.g. 404, gets "user lookup failed:
    // status 404".
    std::string fallback = status == 401 ? std::string("unauthorized: session expired")
                                         : text::sprintf("user lookup failed: status %d", status);
    refuse(r, body, std::move(fallback));
    return r;
  }
  // A 200 with a blank body is a failure, recorded in both the envelope and the error.
  if (isBlank(body)) {
    r.envelope->Error = "empty user response";
    r.fail(Error("empty user response"));
    return r;
  }
  json::Value v;
  Error err = userid::Decode(body, v);
  Contact c;
  if (!err) err = ReadContact(v, c);
  if (err) {
    r.envelope->Error = err.message();
    r.fail(Error::wrap("failed to decode user: " + err.message(), err));
    return r;
  }
  // e.g. ID 7 with UserID 0 leaves UserID 7; a positive UserID is kept as it came.
  if (c.UserID == 0 && c.ID > 0) c.UserID = c.ID;
  r.envelope->Response = std::move(c);
  return r;
}

ContactResult<Contact> GetUserByVerevir(const Context& ctx, net::Client& client, std::string_view url,
                                        std::string_view chatBase, std::string_view token,
                                        const std::map<std::string, std::string>* params) {
  ContactResult<Contact> r = LookupUserByVerevir(ctx, client, url, token, params);
  // A failed lookup is returned unchanged and no follow-up is sent.
  if (r.err) return r;
  const std::int64_t target = contactRequestTarget(r.envelope->Response);
  // With no positive id, e.g. ID 0 and UserID 0, the call fails here and no POST is made.
  if (target <= 0) {
    r.envelope->Error = "user id is missing";
    r.fail(Error("user id is missing"));
    return r;
  }
  net::Request req;
  req.method = "POST";
  req.url = joinURL(chatBase, "/api/v1/contact/request/" + std::to_string(target));
  setChatAuthHeaders(req, token);
  net::HttpResult sent = client.send(ctx, std::move(req));
  if (sent.err) {
    // invalid_request_error marks a request that could not be made, and any other send failure is
    // a network error; the envelope keeps the lookup's status and contact.
    const std::string prefix = sent.err.is(net::invalid_request_error()) ? "failed to create follow-up request: "
                                                                         : "network error on follow-up: ";
    r.fail(Error::wrap(prefix + sent.err.message(), sent.err));
    return r;
  }
  net::Response& reply = sent.response;
  const int status = reply.status;
  // A taken follow-up returns the lookup result untouched.
  if (status == 200 || status == 201 || status == 204) {
    reply.close();
    return r;
  }
  std::string body;
  // The follow-up's refusal is read through the error cap.
  if (!readBody(reply, false, r, body)) return r;
  refuse(r, body, text::sprintf("request failed with status %d", status));
  return r;
}

ContactResult<Contact> AddContactByTromUUID(const Context& ctx, net::Client& client, std::string_view url,
                                            std::string_view token, std::string_view uuid) {
  ContactResult<Contact> r;
  // Blank or whitespace-only UUIDs are refused here with a 400 envelope before any request is
  // built.
  const std::string_view trimmed = text::trim(uuid);
  if (trimmed.empty()) {
    r.envelope.emplace();
    r.envelope->StatusCode = 400;
    r.envelope->Error = "trom_uuid is required";
    r.fail(Error("trom_uuid is required"));
    return r;
  }
  net::Request req;
  req.method = "POST";
  req.url = std::string(url);
  std::string payload;
  // The trimmed UUID is sent, not the raw argument.
  if (Error err = json::encode(json::Value::object({{"trom_uuid", json::Value(trimmed)}}), payload)) {
    r.fail(std::move(err));
    return r;
  }
  req.body = net::RequestBody::from_string(std::move(payload));
  net::Response reply;
  if (!send(ctx, client, std::move(req), token, r, reply)) return r;
  const int status = reply.status;
  // 204 is not a success here because a contact must come back in the body.
  const bool success = status == 200 || status == 201;
  std::string body;
  if (!readBody(reply, success, r, body)) return r;
  if (!success) {
    refuse(r, body, text::sprintf("add contact failed: status %d", status));
    return r;
  }
  json::Value v;
  Error err = userid::Decode(body, v);
  Contact c;
  if (!err) err = ReadContact(v, c);
  if (err) {
    r.envelope->Error = err.message();
    r.fail(std::move(err));
    return r;
  }
  r.envelope->Response = std::move(c);
  return r;
}

}  // namespace tv::auth
