#include "controllers/tessik/request.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <vector>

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

// Checks that a decoded value has the shape. A top-level null is accepted
// and leaves the empty value; inside a list a null stands for an absent
// object.
Error check_shape(Shape shape, const json::Value& v) {
  if (v.is_null()) return {};
  switch (shape) {
    case Shape::kBool:
      if (!v.is_bool()) return Error(std::string("json: cannot decode ") + kind_name(v) + " into a truth value");
      return {};
    case Shape::kObject:
      if (!v.is_object()) return Error(std::string("json: cannot decode ") + kind_name(v) + " into an object");
      return {};
    case Shape::kObjectList:
      if (!v.is_array()) return Error(std::string("json: cannot decode ") + kind_name(v) + " into a list of objects");
      for (const auto& item : v.items()) {
        if (!item.is_null() && !item.is_object()) {
          return Error(std::string("json: cannot decode ") + kind_name(item) + " into a list element object");
        }
      }
      return {};
    case Shape::kAny:
      return {};
  }
  return {};
}

bool accepts(const rows::Statuses& expected, int status) {
  return expected.size() == 0 || std::find(expected.begin(), expected.end(), status) != expected.end();
}

// The body's first JSON value as `shape`, into `out` (left as it is for a
// blank body or a null).
Error decodeBody(net::Response& reply, Shape shape, json::Value& out) {
  std::string body;
  if (Error err = reply.read_all(body)) return err;
  if (is_blank(body)) return {};
  json::Value v;
  Error err = json::decode(body, v, json::Trailing::kIgnore);
  if (!err) err = check_shape(shape, v);
  if (err) return err;
  if (!v.is_null()) out = std::move(v);
  return {};
}

}  // namespace

void logReply(const ReplyLog& log, std::string_view event, const std::string& rest) {
  if (!log.enabled) return;
  text::log_print(text::sprintf("%s %s%s endpoint=%s", log.prefix, event, log.method, log.endpoint) + rest);
}

Error checkRequestUrl(std::string_view url_text) {
  auto parsed = url::parse(url_text);
  if (parsed.err) return Error::wrap("parse URL: " + parsed.err.message(), parsed.err);
  if (parsed.url.scheme != "http" && parsed.url.scheme != "https") {
    return Error("unsupported protocol scheme " + text::sprintf("%q", parsed.url.scheme));
  }
  if (parsed.url.host.empty()) return Error("no host in request URL");
  return {};
}

std::string formatExpected(const rows::Statuses& expected) {
  return text::sprintf("%v", std::vector<int>(expected.begin(), expected.end()));
}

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

rows::Outcome readReply(const rows::OperationRow& row, net::Response& reply, const ReplyLog& log) {
  rows::Outcome out;
  out.row = &row;
  out.answered = true;
  out.status = reply.status;
  const int status = reply.status;
  if (!accepts(row.expected, status)) {
    logReply(log, "unexpected status", text::sprintf(" status=%d expected=%s", status, formatExpected(row.expected)));
    reply.close();  // unread
    out.err = Error(text::sprintf("request failed: status %d", status));
  } else if (status != 204) {
    const bool objectBody = row.shape == Shape::kBool && row.boolRule == rows::BoolRule::kObjectBody;
    out.err = decodeBody(reply, objectBody ? Shape::kObject : row.shape, out.response);
    reply.close();
    if (out.err) {
      logReply(log, "decode failed", text::sprintf(" status=%d err=%v", status, out.err));
    } else {
      logReply(log, "success", text::sprintf(" status=%d", status));
    }
  } else {
    reply.close();
  }
  if (out.err) out.error = out.err.message();
  if (row.shape == Shape::kBool) out.response = json::Value(!out.err);
  return out;
}

}  // namespace tv::tessik
