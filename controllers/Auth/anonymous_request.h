#pragma once
// Account-service calls made before any session exists: the e-mail link
// verification, the tag checks and the password-reset steps. They are rows
// of one codec so that they share its guarantees:
//  - a call without any reply answers its rule's preset failure (status and
//    text), and only a reply changes it;
//  - the request goes out through a copy of the shared client that keeps its
//    transport (identity headers, the 401 layer) and its time limit, but has
//    no cookie jar and never follows a redirect: a 3xx is the reply;
//  - "Cache-Control: no-store", "Bearer <token>" only with a token, the
//    JSON body with "Content-Type: application/json";
//  - a deadline is derived from the caller's context and released, and the
//    reply body closed, on every way out;
//  - a reply body is read through the rule's byte cap and must be exactly
//    one JSON value.
// Nothing here logs: the callers' inputs are codes, tokens and passwords.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "controllers/Auth/account_rows.h"
#include "controllers/rows/row.h"
#include "controllers/rows/service.h"
#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::auth {

// The base URL without any trailing "/".
std::string_view withoutTrailingSlashes(std::string_view base);

// Reads at most `cap` bytes of the reply and decodes them as exactly one JSON
// value with exact numbers. An empty body, a value that does not end inside
// the cap and anything but white space after the value all fail.
Error readCappedJSON(net::Response& reply, std::size_t cap, json::Value& out);

// How an anonymous row's reply becomes its outcome.
enum class AnonymousReply : std::uint8_t {
  // 204: true. Any other status, a redirect included: the credential style.
  kLink,
  // The status as it came. 204: no error. Otherwise the body, read within
  // the cap, is the tag verdict, beside the preset error text unless the
  // status is 200; an unreadable body leaves the preset payload and text.
  kVereVir,
  // 200 with a grant ("fp_token" read within the cap): the grant, no error;
  // 200 without one: 502 and the preset text. Any other status: the reset
  // failure text, the body unread.
  kResetGrant,
  // 204: no error. Any other status: the reset failure text, the body unread.
  kResetStep,
};

struct AnonymousRule {
  AnonymousReply reply;
  std::chrono::milliseconds deadline;
  std::string_view presetText;  // with 503, when no reply came
  std::size_t cap = 0;          // the most bytes of a reply body read
  bool accept = true;           // "Accept: application/json" (the tag checks send none)
};

enum AnonymousRuleID : std::uint8_t { kLinkRule, kVereVirRule, kResetGrantRule, kResetStepRule };

inline constexpr std::string_view kTextVerificationUnavailable = "Email verification is temporarily unavailable";
inline constexpr std::string_view kTextVereVirUnavailable = "VereVir lookup is temporarily unavailable.";
inline constexpr std::string_view kTextPasswordResetUnavailable = "Password reset is temporarily unavailable";
inline constexpr std::string_view kTextPasswordResetFailed = "Password reset could not be completed";

inline constexpr std::array<AnonymousRule, 4> kAnonymousRules{{
    {AnonymousReply::kLink, std::chrono::seconds(20), kTextVerificationUnavailable, kMaxErrorBodyBytes},
    {AnonymousReply::kVereVir, std::chrono::seconds(5), kTextVereVirUnavailable, 8 << 10, false},
    {AnonymousReply::kResetGrant, std::chrono::seconds(20), kTextPasswordResetUnavailable, 16 << 10},
    {AnonymousReply::kResetStep, std::chrono::seconds(20), kTextPasswordResetUnavailable},
}};

std::optional<rows::Outcome> anonymousRequest(const rows::Exchange& x, net::Request& out);
rows::Outcome anonymousUnsent(const rows::Exchange& x, const Error& err);
rows::Outcome anonymousRead(const rows::Exchange& x, net::Response& reply);
rows::Sending anonymousSending(const rows::OperationRow& row);
rows::Outcome anonymousRefusal(const rows::OperationRow& row, std::int64_t status, std::string message);

// The account service's base URL, the shared API client (its anonymous copy
// per call), a bearer only with a token, the account envelope.
inline constexpr rows::ServiceDescriptor kAnonymousAccountService{
    "account", rows::BaseURL::kAccountService, rows::ClientKind::kAPI, rows::Bearer::kWhenPresent, "", {},
    rows::EnvelopeCodec{.request = &anonymousRequest,
                        .unsent = &anonymousUnsent,
                        .read = &anonymousRead,
                        .refusal = &anonymousRefusal,
                        .write = &writeAccountEnvelope,
                        .sending = &anonymousSending}};

// A row of the anonymous calls: POST, its rule, its payload's empty value.
constexpr rows::OperationRow anonymousRow(std::string_view name, std::string_view path, rows::ArgSpecs args,
                                          AnonymousRuleID rule, rows::PayloadRecord payload, rows::Shape shape) {
  rows::OperationRow row(name, "POST", path, {}, args, shape, kAnonymousAccountService);
  row.codecRule = rule;
  row.payload = payload;
  return row;
}

// An answer of the program's own in `row`'s envelope: nothing was sent.
rows::Outcome anonymousAnswer(const rows::OperationRow& row, std::int64_t status, std::string_view error,
                              json::Value response);

}  // namespace tv::auth
