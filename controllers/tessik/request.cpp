#include "controllers/tessik/request.h"

#include <algorithm>
#include <cctype>
#include <limits>

#include "internal/encoding/times.h"
#include "internal/json/parse.h"
#include "internal/json/write.h"
#include "internal/text/format.h"
#include "internal/text/integer.h"
#include "internal/text/log.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::tessik {
namespace {

constexpr std::string_view kDoJSON = "[drive-share] tessik.doJSON";

const char* kind_name(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::kNull: return "null";
    case json::Kind::kBool: return "bool";
    case json::Kind::kNumber: return "number";
    case json::Kind::kString: return "string";
    case json::Kind::kArray: return "array";
    case json::Kind::kObject: return "object";
    case json::Kind::kRaw: return "raw";
  }
  return "value";
}

bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// Checks that a decoded value has the payload's shape. A top-level null is
// accepted and leaves the payload's empty value; inside a list a null stands
// for an absent object.
template <Shape P>
Error check_shape(const json::Value& v) {
  if (v.is_null()) return {};
  if constexpr (P == Shape::kBool) {
    if (!v.is_bool()) return Error(std::string("json: cannot decode ") + kind_name(v) + " into a truth value");
  } else if constexpr (P == Shape::kObject) {
    if (!v.is_object()) return Error(std::string("json: cannot decode ") + kind_name(v) + " into an object");
  } else {
    if (!v.is_array()) return Error(std::string("json: cannot decode ") + kind_name(v) + " into a list of objects");
    for (const auto& item : v.items()) {
      if (!item.is_null() && !item.is_object()) {
        return Error(std::string("json: cannot decode ") + kind_name(item) + " into a list element object");
      }
    }
  }
  return {};
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c <= 32 || c >= 127) return false;
    if (std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

void log_line(const ReplyLog& log, std::string_view event, const std::string& rest) {
  if (!log.enabled) return;
  text::log_print(text::sprintf("%s %s%s endpoint=%s", log.prefix, event, log.method, log.endpoint) + rest);
}

}  // namespace

Error checkRequestUrl(std::string_view url_text) {
  auto parsed = url::parse(url_text);
  if (parsed.err) return Error::wrap("parse URL: " + parsed.err.message(), parsed.err);
  if (parsed.url.scheme != "http" && parsed.url.scheme != "https") {
    return Error("unsupported protocol scheme " + text::sprintf("%q", parsed.url.scheme));
  }
  if (parsed.url.host.empty()) return Error("no host in request URL");
  return {};
}

std::string formatExpected(const std::vector<int>& expected) { return text::sprintf("%v", expected); }

std::string trimBase(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

identity::MarshalResult marshalEnvelope(std::int64_t status, const std::string& error, const json::Value& response,
                                        std::int64_t retryAfterSeconds) {
  // The members, written in name order by the account-ID pass.
  json::Value plain = json::Value::object();
  plain.set("error", error);
  plain.set("response", response);
  if (retryAfterSeconds != 0) plain.set("retry_after_seconds", retryAfterSeconds);
  plain.set("status_code", status);
  return identity::Marshal(plain);
}

template <Shape P>
identity::MarshalResult Response<P>::marshal() const {
  return marshalEnvelope(status_code, error, response, retry_after_seconds);
}

template <Shape P>
identity::MarshalResult marshal(const Response<P>* envelope) {
  if (!envelope) return {"null", {}};
  return envelope->marshal();
}

std::int64_t retryAfterSeconds(std::string_view value, std::chrono::system_clock::time_point now) {
  if (value.empty()) return 0;
  // A decimal integer with an optional sign; one beyond the range is the
  // nearest limit (the lower one reads as 0 like any other negative).
  if (auto n = text::parse_integer<std::int64_t>(value); n.status != text::IntStatus::kSyntax) {
    return n.value < 1 ? 0 : n.value;
  }
  auto when = encoding::parse_http_date(value);
  if (!when) return 0;
  auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  __int128 target = static_cast<__int128>(when->unix_seconds) * 1'000'000'000 + when->nanos;
  __int128 diff = target - static_cast<__int128>(now_ns);
  __int128 secs = diff / 1'000'000'000 + 1;  // division cuts towards zero
  if (secs < 1) return 0;
  if (secs > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(secs);
}

bool shouldLogDriveShareEndpoint(std::string_view u) {
  auto has = [&](std::string_view needle) { return u.find(needle) != std::string_view::npos; };
  return has("/api/v1/drive") || (has("/api/v1/guilds/") && has("/drive")) || has("/api/v1/chat/attach-drive") ||
         has("/api/v1/chat/drive-ref") || has("/api/v1/attachments");
}

std::string safeEndpointForLog(std::string_view u) {
  auto parsed = url::parse(text::trim(u));
  if (parsed.err) return "<invalid-url>";
  return parsed.url.redacted();
}

template <Shape P>
Error decodeResponse(net::Response& reply, Response<P>& envelope) {
  std::string body;
  Error err = reply.read_all(body);
  if (err) {
    envelope.error = err.message();
    return err;
  }
  if (is_blank(body)) return {};
  json::Value v;
  err = json::decode(body, v, json::Trailing::kIgnore);
  if (!err) err = check_shape<P>(v);
  if (err) {
    envelope.error = err.message();
    return err;
  }
  if (!v.is_null()) envelope.response = std::move(v);
  return {};
}

template <Shape P>
Result<P> finishReply(net::Response& reply, Response<P> envelope, const std::vector<int>& expected,
                      const ReplyLog& log) {
  int status = reply.status;
  if (!expected.empty() && std::find(expected.begin(), expected.end(), status) == expected.end()) {
    log_line(log, "unexpected status", text::sprintf(" status=%d expected=%v", status, expected));
    reply.close();  // unread
    return {std::move(envelope), Error(text::sprintf("request failed: status %d", status))};
  }
  if (status == 204) {
    reply.close();
    return {std::move(envelope), {}};
  }
  Error err = decodeResponse<P>(reply, envelope);
  reply.close();
  if (err) {
    log_line(log, "decode failed", text::sprintf(" status=%d err=%v", status, err));
    return {std::move(envelope), err};
  }
  log_line(log, "success", text::sprintf(" status=%d", status));
  return {std::move(envelope), {}};
}

template <Shape P>
Result<P> doJSON(const Context& ctx, net::Client& client, std::string_view method, std::string_view url_text,
                 std::string_view token, const std::optional<json::Value>& payload,
                 const std::vector<int>& expected) {
  Response<P> envelope;
  ReplyLog log;
  log.enabled = shouldLogDriveShareEndpoint(url_text);
  if (log.enabled) {
    log.prefix = std::string(kDoJSON);
    log.method = " method=" + std::string(method);
    log.endpoint = safeEndpointForLog(url_text);
  }

  net::Request request;
  if (payload) {
    std::string body;
    Error err = json::encode(*payload, body);
    if (err) {
      log_line(log, "marshal failed", text::sprintf(" err=%v", err));
      return {std::nullopt, err};
    }
    log_line(log, "request", text::sprintf(" expected=%v payload_bytes=%d", expected, body.size()));
    request.body = net::RequestBody::from_string(std::move(body));
  } else {
    log_line(log, "request", text::sprintf(" expected=%v", expected));
  }

  Error err;
  if (!is_token(method)) err = Error(text::sprintf("invalid method %q", method));
  if (!err) err = checkRequestUrl(url_text);
  if (err) {
    log_line(log, "request build failed", text::sprintf(" err=%v", err));
    return {std::nullopt, err};
  }
  request.method = std::string(method);
  request.url = std::string(url_text);
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", "application/json");
  if (!token.empty()) request.headers.set("Authorization", "Bearer " + std::string(token));

  net::HttpResult sent = client.send(ctx, std::move(request));
  if (sent.err) {
    log_line(log, "transport failed", text::sprintf(" err=%v", sent.err));
    return {std::nullopt, sent.err};
  }
  net::Response& reply = sent.response;
  envelope.status_code = reply.status;
  if (reply.headers.has("Retry-After")) {
    envelope.retry_after_seconds = retryAfterSeconds(reply.headers.get("Retry-After"), std::chrono::system_clock::now());
  }
  log_line(log, "response", text::sprintf(" status=%d", reply.status));
  return finishReply<P>(reply, std::move(envelope), expected, log);
}

template <Shape P>
Result<P> doJSONPath(const Context& ctx, net::Client& client, std::string_view method, std::string_view base,
                     std::string_view format, std::initializer_list<std::string_view> ids, std::string_view token,
                     const std::optional<json::Value>& payload, const std::vector<int>& expected) {
  std::string trimmed = trimBase(base);
  auto built = url::expand_path(format, trimmed, ids);
  if (built.err) return {refusedEnvelope<P>(400, built.err.message()), built.err};
  return doJSON<P>(ctx, client, method, built.url, token, payload, expected);
}

#define TV_TESSIK_INSTANTIATE(P)                                                                                  \
  template struct Response<P>;                                                                                    \
  template identity::MarshalResult marshal<P>(const Response<P>*);                                                \
  template Error decodeResponse<P>(net::Response&, Response<P>&);                                                 \
  template Result<P> finishReply<P>(net::Response&, Response<P>, const std::vector<int>&, const ReplyLog&);       \
  template Result<P> doJSON<P>(const Context&, net::Client&, std::string_view, std::string_view, std::string_view, \
                               const std::optional<json::Value>&, const std::vector<int>&);                       \
  template Result<P> doJSONPath<P>(const Context&, net::Client&, std::string_view, std::string_view,              \
                                   std::string_view, std::initializer_list<std::string_view>, std::string_view,   \
                                   const std::optional<json::Value>&, const std::vector<int>&);

TV_TESSIK_INSTANTIATE(Shape::kObjectList)
TV_TESSIK_INSTANTIATE(Shape::kObject)
TV_TESSIK_INSTANTIATE(Shape::kBool)

}  // namespace tv::tessik
