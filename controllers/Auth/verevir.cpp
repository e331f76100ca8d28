/*
 * Sends the sign-up tag check or a tag suggestion as one of three anonymous rows, and refuses
 * over-long input locally with a 400 answer. Replies go through verevir_detail::decode, which
 * reads them into a VereVirResult and writes that back as JSON, so the payload is re-encoded from
 * the record. The empty function gives the payload of a default result.
 */
#include "controllers/Auth/verevir.h"

#include <utility>
#include <vector>

#include "controllers/rows/engine.h"

namespace tv::auth {

json::Value payload_json(const VereVirResult& r) { return json::to_value(r); }

Error DecodeVereVirResult(const json::Value& v, VereVirResult& out) {
  // A null reply is accepted and leaves out as it was.
  if (v.is_null()) return Error();
  if (!v.is_object()) return Error("tag reply must be a JSON object");
  VereVirResult r;
  if (Error err = json::from_value(v, r)) return err;
  out = std::move(r);
  return Error();
}

namespace verevir_detail {
Error decode(const json::Value& reply, json::Value& out) {
  VereVirResult r;
  if (Error err = DecodeVereVirResult(reply, r)) return err;
  out = payload_json(r);
  return {};
}
json::Value empty() { return payload_json(VereVirResult{}); }
}  // namespace verevir_detail

rows::Outcome VereVirRequest(const Context& ctx, net::Client& shared, std::string_view baseURL, bool suggest,
                             std::string_view tag, std::string_view firstName, std::string_view lastName) {
  // With suggest false the check row is picked even when the tag is empty; with suggest true and
  // an empty tag, the names row is picked.
  const rows::OperationRow& row = !suggest ? kCheckVereVir : !tag.empty() ? kSuggestVereVirsForTag
                                                                          : kSuggestVereVirsForNames;
  // Both modes hold every limit, whether or not the text would be sent.
  if (tag.size() > kMaxVereVirBytes || firstName.size() > kMaxVereVirNameBytes ||
      lastName.size() > kMaxVereVirNameBytes) {
    VereVirResult invalid;
    invalid.Code = std::string(kCodeVereVirInvalid);
    return anonymousAnswer(row, 400, kTextVereVirUnavailable, payload_json(invalid));
  }
  std::vector<rows::ArgValue> args;
  // Rows are compared by address, so only the names row gets the two names.
  if (&row == &kSuggestVereVirsForNames) {
    args = {std::string(firstName), std::string(lastName)};
  } else {
    args = {std::string(tag)};
  }
  return rows::run(row, rows::RowCall{ctx, rows::borrowed(shared), baseURL, "", 0, args});
}

}  // namespace tv::auth
