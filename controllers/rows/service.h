#pragma once
// What differs between the remote services a row can go to.
//
// A service descriptor names the base-URL setting, the client, the bearer
// rule, the envelope codec (envelope and error style) and the timeout copy.
// Every service refuses "", "." and ".." as a path segment locally with a
// 400 envelope and sends nothing.
//
// Adding a service: write its codec (request, unsent, read, refusal and
// write, below) beside its other request code, declare its descriptor as a constant, name
// a base-URL setting for it (BaseURL, resolved by the program root), and
// declare its rows with the descriptor. A call's outcome (Outcome) is the
// same for every service; only the codec's wire form of it differs.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "controllers/rows/row.h"
#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::rows {

// The setting a service's base URL comes from. kBaseAPI is the base API, with
// its own path prefix ("https://host/api"); kRoomService serves meeting rooms
// and their chat sockets; kMeetingService meetings, their scheduling and
// collaboration records. The analytics and system-health services' URLs are
// read from the environment on every call, and are empty while the setting
// is not an acceptable URL.
enum class BaseURL : std::uint8_t {
  kChatService,
  kAccountService,
  kSubscriptionService,
  kBaseAPI,
  kRoomService,
  kMeetingService,
  kAnalyticsService,
  kSystemHealthService,
};

// Which of the program's clients a service uses.
enum class ClientKind : std::uint8_t { kAPI, kUpload };

enum class Bearer : std::uint8_t {
  // No token (trimmed) refuses the call locally with a 401 and the
  // descriptor's signed-out text; the trimmed token is sent.
  kRequired,
  // "Bearer <token>" only when there is a token.
  kWhenPresent,
  // "Bearer <token>" always, "Bearer " when signed out.
  kAlways,
};

// A copy of the client that differs only in its overall timeout.
struct TimeoutCopy {
  std::chrono::milliseconds timeout{0};  // zero: the client itself
  bool exceptGET = false;                // a GET goes through the client itself
};

// A request made from a row and its arguments, ready to send.
struct PreparedRequest {
  std::string url;                  // query included
  std::optional<json::Value> body;  // none sends no body
  // A body the caller encoded itself (a form built in memory), sent in place
  // of `body` with its content type.
  std::optional<std::string> encodedBody;
  std::string contentType;
  bool sendBearer = false;          // "Authorization: Bearer <token>"
  std::string token;                // as the bearer rule sends it
  std::string idempotencyKey;       // trimmed; empty sends none
  // Header arguments, in row order.
  std::vector<std::pair<std::string, std::string>> headers;
};

// What one row call comes back with: the envelope's parts (when there is
// one) and the call's error. The row's service codec writes it in its own
// wire form (write below); code reads its parts.
struct Outcome {
  const OperationRow* row = nullptr;  // whose service writes it
  bool answered = false;              // an envelope exists; without one the call answers null
  std::int64_t status = 0;            // "status_code"
  std::string error;                  // "error"; the call's error when both came back
  json::Value response;               // "response"
  bool responseLeftOut = false;       // a style that leaves "response" out when no body came
  // The wire style's other members, a record in the order it writes them
  // (null: none).
  json::Value meta;
  Error err;  // the call's error: none exactly when it got what it asked for
  // The whole call fails with this text instead of answering (a body its
  // record cannot read), as an argument of the wrong type would.
  Error rejected;

  // No error, an envelope without error text, a status from 200 to 299.
  bool succeeded() const { return !err && !rejected && answered && error.empty() && net::is_success(status); }
};

// An outcome in its wire form: the envelope's JSON text ("null" when there
// is none). An envelope that cannot be written (two forms of one account ID
// that disagree) leaves `unwritable` set and the call fails with it.
struct WrittenOutcome {
  std::string json = "null";
  Error unwritable;
};

struct ServiceDescriptor;

struct Exchange {
  const Context& ctx;
  net::Client& client;
  const OperationRow& row;
  const PreparedRequest& request;
};

// How a service's requests go out where they differ from the shared
// client's own way.
struct Sending {
  // Through a copy of the client that never follows a redirect: a 3xx is
  // the reply.
  bool noRedirects = false;
  // The copy sends and keeps no cookie.
  bool noCookies = false;
  // A deadline derived from the caller's context, released on every way
  // out (zero: none of its own).
  std::chrono::milliseconds deadline{0};
};

// A service's envelope and error style. The engine sends (exchange, below);
// the codec makes the request and reads what came back.
struct EnvelopeCodec {
  // The request of a call; when the call ends before anything is sent (a
  // request the style cannot build), its outcome instead.
  std::optional<Outcome> (*request)(const Exchange& x, net::Request& out) = nullptr;
  // The outcome of a request that got no reply (transport, deadline, cancel).
  Outcome (*unsent)(const Exchange& x, const Error& err) = nullptr;
  // The outcome of a reply; the engine closes the reply after it.
  Outcome (*read)(const Exchange& x, net::Response& reply) = nullptr;
  // The outcome of a call refused before anything was sent.
  Outcome (*refusal)(const OperationRow& row, std::int64_t status, std::string message) = nullptr;
  // The outcome's envelope in the service's wire form.
  WrittenOutcome (*write)(const Outcome& out) = nullptr;
  // How a row's request goes out (none: through the client as it is).
  Sending (*sending)(const OperationRow& row) = nullptr;
};

// One request of `x.row` sent and its reply read, by the row's codec.
Outcome exchange(const Exchange& x);

struct ServiceDescriptor {
  std::string_view name;  // also the key of its calls' lane
  BaseURL baseURL;
  ClientKind client;
  Bearer bearer;
  std::string_view signedOutError;  // the 401's text under kRequired and for kSignedInUser
  TimeoutCopy timeoutCopy;
  EnvelopeCodec codec;
};

// The JSON value of a refusal's `response` member for a row.
json::Value refusalPayload(const OperationRow& row);

// An answered call that failed with `message` (its envelope's `error` and
// the call's error), carrying `response`; without one, the envelope leaves
// "response" out.
Outcome answeredFailure(std::int64_t status, std::string message, std::optional<json::Value> response);

// {"status_code", "error", "response"} in that order, "response" only when
// not left out: the envelope of the services that write these three alone.
json::Value statusEnvelope(const Outcome& out);

// The row's failure text for a refused status: its "%d" becomes the status.
std::string failureText(const OperationRow& row, std::int64_t status);

// A call of `row` refused before anything was sent, as its service answers it.
Outcome refuse(const OperationRow& row, std::int64_t status, std::string message);

// The outcome in its row's wire form ("null" without a row or an envelope).
WrittenOutcome write(const Outcome& out);

// The request every service but the chat service sends: the method and URL,
// "Accept: application/json", the encoded body with "Content-Type:
// application/json" (or a body encoded by the caller with its own type),
// Authorization, Idempotency-Key and header arguments when given. An
// unencodable body or a bad method or URL is the error.
Error buildRequest(const OperationRow& row, const PreparedRequest& request, net::Request& out);

}  // namespace tv::rows
