#pragma once
// The profile operations of the account service, one plain row each
// (plain_request.h): linked sign-in providers, e-mail addresses, phone
// numbers, postal addresses, a user's roles and the removal of the profile
// picture. The program root binds every row of kProfileOperations as the App
// operation of the same name.
//
// {id} ("%d") is an integer in decimal, a negative one with its sign; {text}
// ("%s") fills exactly one path segment. Verifying an address or a number
// posts the code to the record's own path. The three lists take the page's
// query map: entries with a value are set, keys in order, a space as "+".
#include "controllers/Auth/plain_request.h"
#include "controllers/Auth/profile_records.h"
#include "controllers/Auth/signup.h"
#include "controllers/rows/row.h"

namespace tv::auth::profile {

using rows::Arg;
// An ID of the profile's own records: an integer, never refused.
inline constexpr rows::ArgSpec kID{rows::Kind::kInteger, rows::Place::kPath};

inline constexpr OperationRow GetProfileOAuthAccounts = plainRow("GetProfileOAuthAccounts", "GET", "%s/v1/profile/oauth", 200, {},
                                                  kListOf<UserConnectedAccount>, "get oauth accounts failed: status %d");
inline constexpr OperationRow LinkProfileOAuth = plainRow("LinkProfileOAuth", "POST", "%s/v1/profile/oauth/%s", 204, {Arg::kPathID},
                                           kTrue, "link oauth provider failed: status %d");
inline constexpr OperationRow UnlinkProfileOAuth = plainRow("UnlinkProfileOAuth", "DELETE", "%s/v1/profile/oauth/%s", 204,
                                             {Arg::kPathID}, kTrue, "unlink oauth provider failed: status %d");

inline constexpr OperationRow GetProfileEmails = plainRow("GetProfileEmails", "GET", "%s/v1/profile/email", 200, {Arg::kQuery},
                                           kListOf<UserEmail>, "get profile emails failed: status %d");
// The reply's sign-up token belongs to the address's confirmation flow and
// reaches the page as the service sends it.
inline constexpr OperationRow AddProfileEmail = plainRow("AddProfileEmail", "POST", "%s/v1/profile/email", 200,
                                          {Arg::field("email")}, kRecord<SignUpResponse>,
                                          "add profile email failed: status %d", kBodyOf<ForgotPasswordRequest>);
inline constexpr OperationRow DeleteProfileEmail = plainRow("DeleteProfileEmail", "DELETE", "%s/v1/profile/email/%d", 204, {kID},
                                             kTrue, "delete profile email failed: status %d");
inline constexpr OperationRow VerifyProfileEmail = plainRow("VerifyProfileEmail", "POST", "%s/v1/profile/email/%d", 204,
                                             {kID, Arg::field("code")}, kTrue,
                                             "verify profile email failed: status %d", kBodyOf<CodeOnlyRequest>);
inline constexpr OperationRow SetPrimaryProfileEmail = plainRow("SetPrimaryProfileEmail", "POST", "%s/v1/profile/email/%d/primary",
                                                 204, {kID}, kTrue, "set primary email failed: status %d");
inline constexpr OperationRow ResendProfileEmailVerification = plainRow(
    "ResendProfileEmailVerification", "POST", "%s/v1/profile/email/%d/resend_verification_email", 204, {kID}, kTrue,
    "resend email verification failed: status %d");

inline constexpr OperationRow GetProfilePhones = plainRow("GetProfilePhones", "GET", "%s/v1/profile/phone_number", 200,
                                           {Arg::kQuery}, kListOf<UserPhone>, "get profile phones failed: status %d");
inline constexpr OperationRow AddProfilePhone = plainRow("AddProfilePhone", "POST", "%s/v1/profile/phone_number", 204,
                                          {Arg::field("phone_number")}, kTrue, "add profile phone failed: status %d",
                                          kBodyOf<SignUp2Request>);
inline constexpr OperationRow DeleteProfilePhone = plainRow("DeleteProfilePhone", "DELETE", "%s/v1/profile/phone_number/%d", 204,
                                             {kID}, kTrue, "delete profile phone failed: status %d");
inline constexpr OperationRow VerifyProfilePhone = plainRow("VerifyProfilePhone", "POST", "%s/v1/profile/phone_number/%d", 204,
                                             {kID, Arg::field("code")}, kTrue,
                                             "verify profile phone failed: status %d", kBodyOf<CodeOnlyRequest>);
inline constexpr OperationRow SetPrimaryProfilePhone = plainRow("SetPrimaryProfilePhone", "POST",
                                                 "%s/v1/profile/phone_number/%d/primary", 204, {kID}, kTrue,
                                                 "set primary phone failed: status %d");
inline constexpr OperationRow ResendProfilePhoneVerification = plainRow(
    "ResendProfilePhoneVerification", "POST", "%s/v1/profile/phone_number/%d/resend_verification_sms", 204, {kID},
    kTrue, "resend phone verification failed: status %d");

inline constexpr OperationRow GetProfileAddresses = plainRow("GetProfileAddresses", "GET", "%s/v1/profile/address", 200,
                                              {Arg::kQuery}, kListOf<UserAddress>,
                                              "get profile addresses failed: status %d");
inline constexpr OperationRow GetProfileAddress = plainRow("GetProfileAddress", "GET", "%s/v1/profile/address/%d", 200, {kID},
                                            kRecord<UserAddress>, "get profile address failed: status %d");
inline constexpr OperationRow CreateProfileAddress = plainRow("CreateProfileAddress", "POST", "%s/v1/profile/address", 201,
                                               {Arg::kBody}, kRecord<UserAddress>,
                                               "create profile address failed: status %d",
                                               kBodyOf<UserAddressRequest>);
inline constexpr OperationRow UpdateProfileAddress = plainRow("UpdateProfileAddress", "PATCH", "%s/v1/profile/address/%d", 200,
                                               {kID, Arg::kBody}, kRecord<UserAddress>,
                                               "update profile address failed: status %d",
                                               kBodyOf<UpdateUserAddressRequest>);
inline constexpr OperationRow DeleteProfileAddress = plainRow("DeleteProfileAddress", "DELETE", "%s/v1/profile/address/%d", 204,
                                               {kID}, kTrue, "delete profile address failed: status %d");
inline constexpr OperationRow SetPrimaryProfileAddress = plainRow("SetPrimaryProfileAddress", "POST",
                                                   "%s/v1/profile/address/%d/primary", 204, {kID}, kTrue,
                                                   "set primary address failed: status %d");

// The front end never asks for a user's roles; the operation is bound all
// the same.
inline constexpr OperationRow GetProfileRoles = plainRow("GetProfileRoles", "GET", "%s/v1/profile/%s/roles", 200, {Arg::kPathID},
                                          kListOf<ProfileRole>, "get profile roles failed: status %d");

// Removes the current profile picture.
inline constexpr OperationRow DeleteProfileImage = plainRow("DeleteProfileImage", "DELETE", "%s/v1/profile/user_image", 204, {},
                                             kTrue, "delete profile image failed: status %d");

// Every row above, registered as bound App operations.
inline constexpr const rows::OperationRow* kProfileOperations[] = {
    &GetProfileOAuthAccounts,
    &LinkProfileOAuth,
    &UnlinkProfileOAuth,
    &GetProfileEmails,
    &AddProfileEmail,
    &DeleteProfileEmail,
    &VerifyProfileEmail,
    &SetPrimaryProfileEmail,
    &ResendProfileEmailVerification,
    &GetProfilePhones,
    &AddProfilePhone,
    &DeleteProfilePhone,
    &VerifyProfilePhone,
    &SetPrimaryProfilePhone,
    &ResendProfilePhoneVerification,
    &GetProfileAddresses,
    &GetProfileAddress,
    &CreateProfileAddress,
    &UpdateProfileAddress,
    &DeleteProfileAddress,
    &SetPrimaryProfileAddress,
    &GetProfileRoles,
    &DeleteProfileImage,
};

}  // namespace tv::auth::profile
