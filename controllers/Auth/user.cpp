#include "controllers/Auth/user.h"

#include "internal/json/parse.h"
#include "internal/text/text.h"

namespace tv::auth {

Error DecodeUser(const json::Value& value, User& out) {
  if (value.is_null()) {
    out = User{};
    return Error();
  }
  // Read into a new record: a record that fails leaves `out` as it was.
  User u;
  if (Error err = json::from_value(value, u)) return err;
  out = std::move(u);
  return Error();
}

Error DecodeUser(std::string_view json_text, User& out) {
  if (text::trim(json_text) == "null") {
    out = User{};
    return Error();
  }
  json::Value v;
  if (Error err = json::decode(json_text, v, json::Trailing::kRefuseData)) return err;
  if (!v.is_object()) return Error("user record must be a JSON object");
  return DecodeUser(v, out);
}

json::Value payload_json(const User& u) { return json::to_value(u); }

}  // namespace tv::auth
