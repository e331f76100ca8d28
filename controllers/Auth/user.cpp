#include "controllers/Auth/user.h"

#include "controllers/Auth/json_fields.h"
#include "internal/text/integer.h"
#include "internal/text/text.h"

namespace tv::auth {
namespace {

constexpr std::uint64_t kMaxID = 9223372036854775807ull;

const Error& invalid_id() {
  static const Error e("invalid user ID");
  return e;
}
const Error& conflicting_id() {
  static const Error e("conflicting user ID representations");
  return e;
}

// The canonical text of an account ID: 1 to 19 ASCII digits, no leading
// zero, at most 2^63 - 1.
std::optional<std::int64_t> parse_id(std::string_view s) {
  auto v = text::parse_canonical_int<std::uint64_t>(s);
  if (!v || *v == 0 || *v > kMaxID) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

// An ID from a decoded value: a text or a number literal, by its text.
std::optional<std::int64_t> id_from(const json::Value& v) {
  if (auto s = v.as_string()) return parse_id(*s);
  if (auto lit = v.literal()) return parse_id(*lit);
  return std::nullopt;
}

bool zero_form(const json::Value& v) {
  if (v.is_null()) return true;
  if (auto lit = v.literal()) return *lit == "0";
  if (auto s = v.as_string()) return *s == "0";
  return false;
}

Error read_id(const json::Value& obj, std::int64_t& out) {
  const json::Value* plain = obj.get("id");
  const json::Value* twin = obj.get("id_str");
  out = 0;
  if (twin == nullptr) {
    if (plain == nullptr || zero_form(*plain)) return Error();
    auto id = id_from(*plain);
    if (!id) return invalid_id();
    out = *id;
    return Error();
  }
  if (!twin->is_string()) return invalid_id();
  auto id = parse_id(*twin->as_string());
  if (!id) return invalid_id();
  if (plain != nullptr) {
    auto other = id_from(*plain);
    if (!other) return invalid_id();
    if (*other != *id) return conflicting_id();
  }
  out = *id;
  return Error();
}

}  // namespace

Error DecodeUser(const json::Value& value, User& out) {
  if (value.is_null()) {
    out = User{};
    return Error();
  }
  if (!value.is_object()) return Error("user record must be a JSON object");
  User u;
  if (Error err = read_id(value, u.ID)) return err;
  detail::Fields f(value);
  f.text("verevir", u.Verevir);
  f.text("email", u.Email);
  f.opt_text("phone_number", u.PhoneNumber);
  f.boolean("email_verified", u.EmailVerified);
  f.boolean("phone_verified", u.PhoneVerified);
  f.text("first_name", u.FirstName);
  f.text("last_name", u.LastName);
  f.boolean("passcode_enabled", u.PasscodeActive);
  f.text("user_image", u.UserImage);
  f.uint64("user_image_version", u.UserImageVersion);
  f.boolean("user_image_animated", u.UserImageAnimated);
  f.opt_text("pending_user_image_operation_id", u.PendingUserImageOperationID);
  f.boolean("tfa_active", u.TFAActive);
  f.boolean("locked", u.Locked);
  if (f.err()) return f.err();
  if (u.ID > 0) u.IDStr = std::to_string(u.ID);
  out = std::move(u);
  return Error();
}

Error DecodeUser(std::string_view json_text, User& out) {
  if (text::trim(json_text) == "null") {
    out = User{};
    return Error();
  }
  json::Value v;
  if (Error err = detail::decode_one(json_text, v)) return err;
  if (!v.is_object()) return Error("user record must be a JSON object");
  return DecodeUser(v, out);
}

json::Value payload_json(const User& u) {
  json::Value r = json::Value::record();
  r.set("id", std::to_string(u.ID));
  if (!u.IDStr.empty()) r.set("id_str", u.IDStr);
  r.set("verevir", u.Verevir);
  r.set("email", u.Email);
  r.set("phone_number", u.PhoneNumber ? json::Value(*u.PhoneNumber) : json::Value());
  r.set("email_verified", u.EmailVerified);
  r.set("phone_verified", u.PhoneVerified);
  r.set("first_name", u.FirstName);
  r.set("last_name", u.LastName);
  r.set("passcode_enabled", u.PasscodeActive);
  r.set("user_image", u.UserImage);
  r.set("user_image_version", u.UserImageVersion);
  r.set("user_image_animated", u.UserImageAnimated);
  r.set("pending_user_image_operation_id",
        u.PendingUserImageOperationID ? json::Value(*u.PendingUserImageOperationID) : json::Value());
  r.set("tfa_active", u.TFAActive);
  r.set("locked", u.Locked);
  return r;
}

}  // namespace tv::auth
