#pragma once
// The tag checks of the sign-up page: whether a tag is acceptable, and tag
// suggestions from the user's names or from a tag that is taken. They run
// before any session exists.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/Auth/response.h"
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

inline constexpr std::string_view kTextVereVirUnavailable = "VereVir lookup is temporarily unavailable.";
inline constexpr std::string_view kCodeVereVirInvalid = "VEREVIR_INVALID";
// Input limits in bytes.
inline constexpr std::size_t kMaxVereVirBytes = 128;
inline constexpr std::size_t kMaxVereVirNameBytes = 100;

// Check mode (suggest false): POST /v1/auth/verevir/is_valid {"trom_tag"}.
// Suggest mode: POST /v1/auth/verevir with {"trom_tag"} when the tag is not
// empty, else {"first_name", "last_name"}. Input over a limit is refused with
// 400 and "VEREVIR_INVALID" before anything is sent. The error text stays set
// except for a 204 and a readable 200. `shared` is the shared API client.
Response<VereVirResult> VereVirRequest(const Context& ctx, const net::Client& shared, std::string_view baseURL,
                                       bool suggest, std::string_view tag, std::string_view firstName,
                                       std::string_view lastName);

}  // namespace tv::auth
