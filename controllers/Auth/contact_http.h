#pragma once
// What every contact call shares: its headers, the error text of a refused
// reply, how much of a reply it reads, and the result it hands back.
//
// A refused reply's text comes from the reply body, which the front end is
// shown but a log line never carries: each result brings a separate log
// text made only of the call's fixed words and the status.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "controllers/Auth/response.h"
#include "internal/core/error.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::auth {

// A successful contact reply is read up to this many bytes.
inline constexpr std::size_t kMaxContactReplyBytes = 16 << 20;

// One contact call: the envelope (none when no reply came or the request
// could not be made), the error, and the error as a log line may carry it.
template <class T>
struct ContactResult {
  std::optional<Response<T>> envelope;
  Error err;
  std::string logText;  // empty exactly when err is

  void fail(Error e, std::string log) {
    err = std::move(e);
    logText = std::move(log);
  }
  // A failure whose text holds nothing of the reply: logged as it is.
  void fail(Error e) {
    logText = e.message();
    err = std::move(e);
  }
};

// "Content-Type" and "Accept" "application/json", "Authorization" "Bearer "
// and the token as given (also when empty), each replacing an earlier value.
void setChatAuthHeaders(net::Request& request, std::string_view token);

// The error text of a refused contact call from its body: the trimmed
// "details" of an error record, else the first usable "error", "message",
// "detail" or "details" of a JSON object, else the whole body trimmed;
// empty for a blank body.
std::string contactErrorDetail(std::string_view body);

// Reads a refused reply's body through the error cap and closes it. A read
// failure other than the cap is returned; a body over the cap is cut.
Error readRefusedBody(net::Response& reply, std::string& body);
// Reads a successful reply's whole body (up to kMaxContactReplyBytes) and
// closes it.
Error readReplyBody(net::Response& reply, std::string& body);

// `url` with every parameter pair added to its query (empty values too),
// written back with keys in order; unchanged without parameters.
Error addQuery(std::string_view url, const std::map<std::string, std::string>* params, std::string& out);

bool isBlank(std::string_view body);

// The base URL with trailing "/" removed, followed by `path`.
std::string joinURL(std::string_view base, std::string_view path);

// Sets the envelope's error to the refused reply's text (or `fallback` when
// the body has none) and the result's error to it; the log carries only the
// fallback.
template <class T>
void refuse(ContactResult<T>& r, std::string_view body, std::string fallback) {
  std::string detail = contactErrorDetail(body);
  if (detail.empty()) detail = fallback;
  r.envelope->Error = detail;
  r.fail(Error(std::move(detail)), std::move(fallback));
}

}  // namespace tv::auth
