/*
 * Helpers shared by the contact calls: the chat request headers, the error text taken from a
 * refused body, and the two capped body reads. Each read helper closes the reply whatever the read
 * returned, so a caller reads a body at most once and must not touch the reply afterwards.
 */
#include "controllers/Auth/contact_http.h"

#include <utility>

#include "controllers/Auth/contacts.h"
#include "controllers/Auth/response.h"
#include "internal/json/record.h"
#include "internal/json/value_text.h"
#include "internal/text/text.h"
#include "internal/userid/userid.h"

namespace tv::auth {

void setChatAuthHeaders(net::Request& request, std::string_view token) {
  request.headers.set("Content-Type", "application/json");
  request.headers.set("Accept", "application/json");
  request.headers.set("Authorization", "Bearer " + std::string(token));
}

std::string contactErrorDetail(std::string_view body) {
  // A blank or whitespace-only body gives an empty detail, which lets callers fall back to their
  // own status text.
  const std::string_view trimmed = text::trim(body);
  if (trimmed.empty()) return {};
  json::Value v;
  // The untrimmed body is decoded; a body that is not JSON skips to the trimmed-body fallback.
  if (!userid::Decode(body, v)) {
    ErrorResponse er;
    if (v.is_object() && !json::from_value(v, er)) {
      std::string_view details = text::trim(er.Details);
      if (!details.empty()) return std::string(details);
    }
    if (v.is_object()) {
      // Keys are tried in this order and the first non-null member with non-blank text wins; e.g.
      // {"error":"","message":"bad"} gives "bad".
      for (std::string_view key : {"error", "message", "detail", "details"}) {
        const json::Value* member = v.get(key);
        if (member == nullptr || member->is_null()) continue;
        std::string form = json::text_form(*member, "", json::Nested::kJSON);
        std::string_view t = text::trim(form);
        // A member whose text form is "<nil>" counts as unusable.
        if (!t.empty() && t != "<nil>") return std::string(t);
      }
    }
  }
  // Non-JSON text or an object without a usable member is shown as it came, trimmed.
  return std::string(trimmed);
}

Error readRefusedBody(net::Response& reply, std::string& body) {
  Error err = reply.read_at_most(kMaxErrorBodyBytes, body);
  reply.close();
  return err;
}

Error readReplyBody(net::Response& reply, std::string& body) {
  // The cap here is 16 << 20, i.e. 16,777,216 bytes.
  Error err = reply.read_all(body, kMaxContactReplyBytes);
  reply.close();
  return err;
}

// Whitespace alone counts as blank.
bool isBlank(std::string_view body) { return text::trim(body).empty(); }

}  // namespace tv::auth
