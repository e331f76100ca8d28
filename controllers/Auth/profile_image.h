#pragma once
// The profile picture on the account service: the upload flow (announce the
// file, complete, follow the processing, cancel) and the direct multipart
// upload. The removal is a plain row (profile_rows.h).
//
// The upload flow's replies (profileImageRequest):
//  - any 2xx: the body is one ProfileImageUpload (exact numbers, nothing
//    after the value, its eleven keys only); a body that does not read,
//    an empty one included, gives "The profile image service returned an
//    invalid response." and the decoding error. A cancel answered 204 with
//    no body is the one exception: the upload is gone, so it is a success
//    with the empty record;
//  - any other status: the first non-empty "details", "error" or "message"
//    of the body, or "Profile image processing is temporarily unavailable.",
//    and the error "profile image request failed: status N";
//  - no reply: no envelope and the transport's error.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "controllers/Auth/response.h"
#include "controllers/rows/service.h"
#include "internal/core/context.h"
#include "internal/core/error.h"
#include "internal/json/record.h"
#include "internal/json/value.h"
#include "internal/net/http.h"

namespace tv::auth {

struct ProfileImageCropRequest {
  double X = 0;
  double Y = 0;
  double Width = 0;
  double Height = 0;
};

// The announcement of an upload; its values are passed through unchanged.
struct CreateProfileImageUploadRequest {
  std::string Filename;
  std::string ContentType;
  std::int64_t SizeBytes = 0;
  ProfileImageCropRequest Crop;
};

// One upload as the service reports it; the program reads none of it.
struct ProfileImageUpload {
  std::string OperationID;  // the upload's identifier in later calls
  std::string Status;
  std::string ContentType;
  std::int64_t SizeBytes = 0;
  bool Animated = false;
  std::string ImageURL;
  std::string UploadURL;
  std::optional<std::map<std::string, std::string>> Headers;  // to send with the bytes; null when none came
  std::string ExpiresAt;
  std::string ErrorCode;
  std::string Error;
};

struct MessageResponse {
  std::string Message;
};

inline constexpr std::string_view kProfileImageInvalidResponse =
    "The profile image service returned an invalid response.";
inline constexpr std::string_view kProfileImageUnavailable = "Profile image processing is temporarily unavailable.";

// The upload flow's calls (their rows in signin_rows.h) against the account
// service's `base` URL: Accept, "Bearer " and the token (sent even when
// empty), Content-Type with a body only. `operationID` fills one path
// segment.
rows::Outcome CreateProfileImageUpload(const Context& ctx, net::Client& client, std::string_view base,
                                       std::string_view token, const CreateProfileImageUploadRequest& request);
rows::Outcome CompleteProfileImageUpload(const Context& ctx, net::Client& client, std::string_view base,
                                         std::string_view token, std::string_view operationID);
rows::Outcome GetProfileImageUpload(const Context& ctx, net::Client& client, std::string_view base,
                                    std::string_view token, std::string_view operationID);
rows::Outcome CancelProfileImageUpload(const Context& ctx, net::Client& client, std::string_view base,
                                       std::string_view token, std::string_view operationID);

// POSTs one multipart form in memory: a file part "file" named `fileName`
// as given (the caller reduces it to its last element), typed
// application/octet-stream, holding `image`; a non-empty `contentType` goes
// in "X-Upload-Content-Type". 200 decodes a MessageResponse (a failure puts
// the decoding error's text into `error`); any other status keeps `error`
// empty, leaves the body unread and fails with "upload profile image
// failed: status N". No envelope when no reply came. The form goes out as
// its row's encoded body (signin_rows.h).
rows::Outcome UploadProfileImage(const Context& ctx, net::Client& client, std::string_view base,
                                 std::string_view token, std::string_view fileName, std::string_view contentType,
                                 std::string_view image);

}  // namespace tv::auth

template <>
struct tv::json::record_traits<tv::auth::ProfileImageCropRequest> {
  using R = tv::auth::ProfileImageCropRequest;
  static constexpr auto fields =
      std::tuple{field("x", &R::X), field("y", &R::Y), field("width", &R::Width), field("height", &R::Height)};
};

template <>
struct tv::json::record_traits<tv::auth::CreateProfileImageUploadRequest> {
  using R = tv::auth::CreateProfileImageUploadRequest;
  static constexpr auto fields = std::tuple{
      field("filename", &R::Filename),
      field("content_type", &R::ContentType),
      field("size_bytes", &R::SizeBytes),
      field("crop", &R::Crop),
  };
};

template <>
struct tv::json::record_traits<tv::auth::ProfileImageUpload> {
  using R = tv::auth::ProfileImageUpload;
  static constexpr auto fields = std::tuple{
      field("operation_id", &R::OperationID),
      field("status", &R::Status),
      field("content_type", &R::ContentType),
      field("size_bytes", &R::SizeBytes),
      field("animated", &R::Animated),
      field("image_url", &R::ImageURL),
      field("upload_url", &R::UploadURL),
      field("headers", &R::Headers),
      field("expires_at", &R::ExpiresAt),
      field("error_code", &R::ErrorCode),
      field("error", &R::Error),
  };
};

template <>
struct tv::json::record_traits<tv::auth::MessageResponse> {
  static constexpr auto fields = std::tuple{field("message", &tv::auth::MessageResponse::Message)};
};
