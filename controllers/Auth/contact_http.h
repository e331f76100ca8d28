#pragma once
// What every contact call shares: its headers, the error text of a refused
// reply and how much of a reply it reads.
//
// A refused reply's text comes from the reply body, which the front end is
// shown but a log line never carries.
#include <cstddef>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/net/http.h"

namespace tv::auth {

// A successful contact reply is read up to this many bytes.
inline constexpr std::size_t kMaxContactReplyBytes = 16 << 20;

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

bool isBlank(std::string_view body);

}  // namespace tv::auth
