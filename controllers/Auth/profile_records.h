#pragma once
// The records the profile operations exchange with the account service:
// linked sign-in providers, e-mail addresses, phone numbers, postal
// addresses, a user's roles, and the request bodies that go with them.
//
// Replies are read strictly: numbers exactly, a member of the wrong JSON kind
// fails the whole reply, undeclared keys are ignored, a missing key leaves
// the zero value. Every key is always written, in the order declared here;
// only a connected account's "user_id" is written as a quoted decimal.
#include <cstdint>
#include <string>

#include "internal/json/record.h"
#include "internal/userid/userid.h"

namespace tv::auth {

// One sign-in provider account linked to the user.
struct UserConnectedAccount {
  std::int64_t ID = 0;      // "id": the front end unlinks by it
  std::int64_t UserID = 0;  // "user_id": a number, a quoted number or the "user_id_str" twin; 0 for none
  std::string Provider;     // "provider"
  std::string UID;          // "uid": the user's identifier at the provider
  std::string Email;        // "email"
  std::string CreatedAt;    // "created_at"
  std::string UpdatedAt;    // "updated_at"
};

struct UserEmail {
  std::int64_t ID = 0;
  std::string Email;
  bool TromvaleEmail = false;  // the account's own address of the service
  bool Primary = false;
  bool Verified = false;
  std::string CreatedAt;
};

struct UserPhone {
  std::int64_t ID = 0;
  std::string PhoneNumber;
  bool Primary = false;
  bool Verified = false;
  std::string CreatedAt;
};

// A postal address as the service returns it: city and state as texts.
struct UserAddress {
  std::int64_t ID = 0;
  std::string Name;
  std::string Address;
  std::string AddressLabel;
  std::string Building;
  std::string City;
  std::string State;
  std::string Map;
  std::string AdditionalDirections;
  bool Primary = false;
  std::string CreatedAt;
  std::string UpdatedAt;
};

// A role as the service reports it; the flags are passed on, never read.
struct ProfileRole {
  std::int64_t ID = 0;
  std::string Name;
  std::string Description;
  std::string RoleCode;
  std::string CreatedAt;
  std::string UpdatedAt;
  bool AddRole = false;
  bool AddAdminRole = false;
  bool AddUserRole = false;
  bool RemoveUserRole = false;
  bool AssignTasks = false;
  bool BanUser = false;
  bool EditUserDetails = false;
  std::int64_t IssueLevelReview = 0;
  bool RemoveIssue = false;
  bool ReplyToIssues = false;
  bool SeeTheIssues = false;
};

// The body of creating an address; the service takes city and state by ID.
struct UserAddressRequest {
  std::string AdditionalDirections;
  std::string Address;
  std::string AddressLabel;
  std::string Building;
  std::int64_t CityID = 0;
  std::string Map;
  std::string Name;
  std::int64_t StateID = 0;
};

// The body of updating an address: the same keys, a record of its own.
struct UpdateUserAddressRequest : UserAddressRequest {};

// The body of adding an e-mail address.
struct ForgotPasswordRequest {
  std::string Email;
};

// The body of adding a phone number.
struct SignUp2Request {
  std::string PhoneNumber;
};

}  // namespace tv::auth

template <>
struct tv::json::record_traits<tv::auth::UserConnectedAccount> {
  using R = tv::auth::UserConnectedAccount;
  static constexpr auto fields = std::tuple{
      field("id", &R::ID),
      id_field("user_id", &R::UserID, userid::ReadQuotedID),
      field("provider", &R::Provider),
      field("uid", &R::UID),
      field("email", &R::Email),
      field("created_at", &R::CreatedAt),
      field("updated_at", &R::UpdatedAt),
  };
};

template <>
struct tv::json::record_traits<tv::auth::UserEmail> {
  using R = tv::auth::UserEmail;
  static constexpr auto fields = std::tuple{
      field("id", &R::ID),
      field("email", &R::Email),
      field("tromvale_email", &R::TromvaleEmail),
      field("primary", &R::Primary),
      field("verified", &R::Verified),
      field("created_at", &R::CreatedAt),
  };
};

template <>
struct tv::json::record_traits<tv::auth::UserPhone> {
  using R = tv::auth::UserPhone;
  static constexpr auto fields = std::tuple{
      field("id", &R::ID),
      field("phone_number", &R::PhoneNumber),
      field("primary", &R::Primary),
      field("verified", &R::Verified),
      field("created_at", &R::CreatedAt),
  };
};

template <>
struct tv::json::record_traits<tv::auth::UserAddress> {
  using R = tv::auth::UserAddress;
  static constexpr auto fields = std::tuple{
      field("id", &R::ID),
      field("name", &R::Name),
      field("address", &R::Address),
      field("address_label", &R::AddressLabel),
      field("building", &R::Building),
      field("city", &R::City),
      field("state", &R::State),
      field("map", &R::Map),
      field("additional_directions", &R::AdditionalDirections),
      field("primary", &R::Primary),
      field("created_at", &R::CreatedAt),
      field("updated_at", &R::UpdatedAt),
  };
};

template <>
struct tv::json::record_traits<tv::auth::ProfileRole> {
  using R = tv::auth::ProfileRole;
  static constexpr auto fields = std::tuple{
      field("id", &R::ID),
      field("name", &R::Name),
      field("description", &R::Description),
      field("role_code", &R::RoleCode),
      field("created_at", &R::CreatedAt),
      field("updated_at", &R::UpdatedAt),
      field("add_role", &R::AddRole),
      field("add_admin_role", &R::AddAdminRole),
      field("add_user_role", &R::AddUserRole),
      field("remove_user_role", &R::RemoveUserRole),
      field("assign_tasks", &R::AssignTasks),
      field("ban_user", &R::BanUser),
      field("edit_user_details", &R::EditUserDetails),
      field("issue_level_review", &R::IssueLevelReview),
      field("remove_issue", &R::RemoveIssue),
      field("reply_to_issues", &R::ReplyToIssues),
      field("see_the_issues", &R::SeeTheIssues),
  };
};

namespace tv::auth::profile_detail {
// The two address bodies share their keys and order.
using R = UserAddressRequest;
inline constexpr auto kAddressRequestFields = std::tuple{
    json::field("additional_directions", &R::AdditionalDirections),
    json::field("address", &R::Address),
    json::field("address_label", &R::AddressLabel),
    json::field("building", &R::Building),
    json::field("city_id", &R::CityID),
    json::field("map", &R::Map),
    json::field("name", &R::Name),
    json::field("state_id", &R::StateID),
};
}  // namespace tv::auth::profile_detail

template <>
struct tv::json::record_traits<tv::auth::UserAddressRequest> {
  static constexpr auto fields = tv::auth::profile_detail::kAddressRequestFields;
};

template <>
struct tv::json::record_traits<tv::auth::UpdateUserAddressRequest> {
  static constexpr auto fields = tv::auth::profile_detail::kAddressRequestFields;
};

template <>
struct tv::json::record_traits<tv::auth::ForgotPasswordRequest> {
  static constexpr auto fields = std::tuple{field("email", &tv::auth::ForgotPasswordRequest::Email)};
};

template <>
struct tv::json::record_traits<tv::auth::SignUp2Request> {
  static constexpr auto fields = std::tuple{field("phone_number", &tv::auth::SignUp2Request::PhoneNumber)};
};
