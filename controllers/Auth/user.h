#pragma once
// The signed-in account record as the account service returns it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/json/record.h"
#include "internal/json/value.h"
#include "internal/userid/userid.h"

namespace tv::auth {

struct User {
  std::int64_t ID = 0;  // "id", written as a quoted decimal; 0 means no user
  std::string IDStr;    // "id_str", left out when empty
  std::string Verevir;  // "verevir"
  std::string Email;
  std::optional<std::string> PhoneNumber;  // null when absent
  bool EmailVerified = false;
  bool PhoneVerified = false;
  std::string FirstName;
  std::string LastName;
  bool PasscodeActive = false;  // "passcode_enabled"
  std::string UserImage;
  std::uint64_t UserImageVersion = 0;
  bool UserImageAnimated = false;
  std::optional<std::string> PendingUserImageOperationID;  // null when absent
  bool TFAActive = false;  // "tfa_active"
  bool Locked = false;
};

// The record's own decoding: "null" gives the empty record; otherwise one
// JSON object whose "id" may be a number, a quoted number or the twin
// "id_str" (both must agree when present). IDStr is the decimal form of a
// positive ID, whatever "id_str" held.
Error DecodeUser(std::string_view json_text, User& out);
Error DecodeUser(const json::Value& value, User& out);

json::Value payload_json(const User& u);

}  // namespace tv::auth

template <>
struct tv::json::record_traits<tv::auth::User> {
  using User = tv::auth::User;
  static constexpr std::string_view not_object = "user record must be a JSON object";
  static constexpr auto fields = std::tuple{
      id_field("id", &User::ID, userid::ReadQuotedID),
      field("id_str", &User::IDStr, kOmitEmpty | kWriteOnly),
      field("verevir", &User::Verevir),
      field("email", &User::Email),
      field("phone_number", &User::PhoneNumber),
      field("email_verified", &User::EmailVerified),
      field("phone_verified", &User::PhoneVerified),
      field("first_name", &User::FirstName),
      field("last_name", &User::LastName),
      field("passcode_enabled", &User::PasscodeActive),
      field("user_image", &User::UserImage),
      field("user_image_version", &User::UserImageVersion),
      field("user_image_animated", &User::UserImageAnimated),
      field("pending_user_image_operation_id", &User::PendingUserImageOperationID),
      field("tfa_active", &User::TFAActive),
      field("locked", &User::Locked),
  };
  // IDStr is the decimal form of a positive ID, whatever "id_str" held.
  static void after_read(User& u) { u.IDStr = u.ID > 0 ? std::to_string(u.ID) : std::string(); }
};
