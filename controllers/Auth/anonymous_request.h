#pragma once
// Account-service calls made before any session exists: the e-mail link
// verification, the tag check and the password-reset steps. They share one
// request function so that they share its guarantees:
//  - the caller's envelope is preset with the failure a call without any
//    reply must show, and only a reply changes it;
//  - the request goes out through a copy of the shared client that keeps its
//    transport (identity headers, the 401 layer) and its time limit, but has
//    no cookie jar and never follows a redirect: a 3xx is the reply;
//  - a deadline is derived from the caller's context and released, and the
//    reply body closed, on every way out;
//  - a reply body is read through a byte cap and must be exactly one JSON
//    value.
// Nothing here logs: the callers' inputs are codes, tokens and passwords.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::auth {

struct AnonymousCall {
  // Appended to the base URL once every trailing "/" is gone; already escaped.
  std::string path;
  std::chrono::milliseconds deadline;
  // "Accept: application/json" (the tag check sends none).
  bool accept = true;
  // A JSON body with "Content-Type: application/json"; empty: no body.
  std::string body;
  // "Authorization: Bearer <bearer>" when not empty.
  std::string bearer;
};

// The base URL without any trailing "/".
std::string_view withoutTrailingSlashes(std::string_view base);

// A copy of `shared` (its transport, jar and time limit) that never follows
// a redirect: a 3xx is the reply.
net::Client withoutRedirects(const net::Client& shared);

// A client for calls without a session, made from the shared API client.
net::Client anonymousAccountClient(const net::Client& shared);

// Sends `call` and hands the reply to `on_reply` while the deadline still
// runs; the reply is closed afterwards. False when no reply arrived (the
// request could not be built, the transport failed, the deadline or the
// caller's context ended): the caller's preset envelope then stands.
bool anonymousAccountRequest(const Context& ctx, const net::Client& shared, std::string_view baseURL,
                             const AnonymousCall& call, const std::function<void(net::Response&)>& on_reply);

// Reads at most `cap` bytes of the reply and decodes them as exactly one JSON
// value with exact numbers. An empty body, a value that does not end inside
// the cap and anything but white space after the value all fail.
Error readCappedJSON(net::Response& reply, std::size_t cap, json::Value& out);

}  // namespace tv::auth
