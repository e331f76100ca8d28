#pragma once
// The signed-in user's profile on the account service: linked sign-in
// providers, e-mail addresses, phone numbers, postal addresses and roles are
// plain rows (controllers/Auth/profile_rows.h) bound as they are; the
// profile picture's upload flow and direct upload are written here. The
// area keeps no state; it reaches the account service through the area
// services' context, shared API client, base URL and access token.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/shared/area.h"
#include "controllers/Auth/profile_image.h"
#include "controllers/Auth/response.h"
#include "controllers/rows/service.h"
#include "platform/bindings.h"

namespace tv::app {

class ProfileArea final : public Area {
 public:
  explicit ProfileArea(const AreaServices& services) : Area(services) {}

  std::string_view name() const override { return "profile"; }
  void addOperations(platform::Bindings& bindings) override;

  // Each answers nothing when no reply came. An upload identifier fills one
  // path segment; "", "." and ".." are refused with a 400, nothing sent.
  rows::Outcome CreateProfileImageUpload(const auth::CreateProfileImageUploadRequest& request);
  rows::Outcome CompleteProfileImageUpload(std::string_view operationID);
  rows::Outcome GetProfileImageUpload(std::string_view operationID);
  rows::Outcome CancelProfileImageUpload(std::string_view operationID);

  // The image as Base64 text (padding required, line breaks skipped); text
  // that does not decode answers status 0 with the decoder's text, nothing
  // sent. The file part is named after the last element of `fileName`.
  rows::Outcome UploadProfileImage(std::string_view fileName, std::string_view contentType,
                                   std::string_view imageBase64);
};


}  // namespace tv::app
