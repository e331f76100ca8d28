#pragma once
// The tag checks of the sign-up page: whether a tag is acceptable, and tag
// suggestions from the user's names or from a tag that is taken. They run
// before any session exists.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/Auth/anonymous_request.h"
#include "controllers/rows/row.h"
#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/json/record.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::auth {

struct VereVirResult {
  std::string Code;                                    // "code", left out when empty
  std::optional<std::vector<std::string>> VereVirs;   // "trom_tags", left out when empty
};

}  // namespace tv::auth

template <>
struct tv::json::record_traits<tv::auth::VereVirResult> {
  using R = tv::auth::VereVirResult;
  static constexpr auto fields = std::tuple{
      field("code", &R::Code, kOmitEmpty),
      field("trom_tags", &R::VereVirs, kOmitEmpty),
  };
};

namespace tv::auth {

json::Value payload_json(const VereVirResult& r);
Error DecodeVereVirResult(const json::Value& v, VereVirResult& out);

inline constexpr std::string_view kCodeVereVirInvalid = "VEREVIR_INVALID";
// Input limits in bytes.
inline constexpr std::size_t kMaxVereVirBytes = 128;
inline constexpr std::size_t kMaxVereVirNameBytes = 100;

// Check mode (suggest false): POST /v1/auth/verevir/is_valid {"trom_tag"}.
// Suggest mode: POST /v1/auth/verevir with {"trom_tag"} when the tag is not
// empty, else {"first_name", "last_name"}. Input over a limit is refused with
// 400 and "VEREVIR_INVALID" before anything is sent. The error text stays set
// except for a 204 and a readable 200. `shared` is the shared API client.
namespace verevir_detail {
Error decode(const json::Value& reply, json::Value& out);
json::Value empty();
}  // namespace verevir_detail
inline constexpr rows::PayloadRecord kVereVirPayload{&verevir_detail::decode, &verevir_detail::empty};
inline constexpr rows::OperationRow kCheckVereVir =
    anonymousRow("CheckSignupVereVir", "%s/v1/auth/verevir/is_valid", {rows::Arg::field("trom_tag")}, kVereVirRule,
                 kVereVirPayload, rows::Shape::kObject);
inline constexpr rows::OperationRow kSuggestVereVirsForTag =
    anonymousRow("SuggestSignupVereVirsForTag", "%s/v1/auth/verevir", {rows::Arg::field("trom_tag")}, kVereVirRule,
                 kVereVirPayload, rows::Shape::kObject);
inline constexpr rows::OperationRow kSuggestVereVirsForNames =
    anonymousRow("SuggestSignupVereVirs", "%s/v1/auth/verevir",
                 {rows::Arg::field("first_name"), rows::Arg::field("last_name")}, kVereVirRule, kVereVirPayload,
                 rows::Shape::kObject);

rows::Outcome VereVirRequest(const Context& ctx, net::Client& shared, std::string_view baseURL, bool suggest,
                             std::string_view tag, std::string_view firstName, std::string_view lastName);

}  // namespace tv::auth
