#include "app/profile/profile_area.h"

#include <memory>
#include <string>

#include "app/binding/rows.h"
#include "app/shared/local_files.h"
#include "app/binding/typed_binding.h"
#include "controllers/Auth/account_rows.h"
#include "controllers/Auth/profile_rows.h"
#include "internal/encoding/base64.h"
#include "internal/text/log.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

using Upload = std::optional<auth::Response<auth::ProfileImageUpload>>;
using UploadStep = auth::ProfileImageCall (*)(const Context&, net::Client&, std::string_view, std::string_view);

// One line per failure: "<what> failed: <the error's text>".
Upload logged(auth::ProfileImageCall r, std::string_view what) {
  if (r.err) text::log_print(std::string(what) + " failed: " + r.err.message());
  return std::move(r.envelope);
}

// The account service's base URL and the shared API client.
std::string accountURL(const AreaServices& s) { return s.serviceBaseURL(rows::BaseURL::kAccountService); }
std::shared_ptr<net::Client> api(const AreaServices& s) { return s.client(rows::ClientKind::kAPI); }

Upload uploadStep(const AreaServices& s, std::string_view operationID, std::string_view suffix, UploadStep step,
                  std::string_view what) {
  url::SegmentResult seg = url::path_segment(operationID);
  if (seg.err) {
    auth::Response<auth::ProfileImageUpload> refused;
    refused.StatusCode = 400;
    refused.Error = seg.err.message();
    return logged({std::move(refused), seg.err}, what);
  }
  const std::string url = accountURL(s) + "/v1/profile/image/uploads/" + seg.segment + std::string(suffix);
  return logged(step(s.context(), *api(s), url, s.accessToken()), what);
}

}  // namespace

Upload ProfileArea::CreateProfileImageUpload(const auth::CreateProfileImageUploadRequest& request) {
  return logged(auth::CreateProfileImageUpload(services().context(), *api(services()),
                                               accountURL(services()) + "/v1/profile/image/uploads",
                                               services().accessToken(), request),
                "create profile image upload");
}

Upload ProfileArea::CompleteProfileImageUpload(std::string_view operationID) {
  return uploadStep(services(), operationID, "/complete", &auth::CompleteProfileImageUpload,
                    "complete profile image upload");
}

Upload ProfileArea::GetProfileImageUpload(std::string_view operationID) {
  return uploadStep(services(), operationID, "", &auth::GetProfileImageUpload, "get profile image upload");
}

Upload ProfileArea::CancelProfileImageUpload(std::string_view operationID) {
  return uploadStep(services(), operationID, "", &auth::CancelProfileImageUpload, "cancel profile image upload");
}

std::optional<auth::Response<auth::MessageResponse>> ProfileArea::UploadProfileImage(std::string_view fileName,
                                                                                     std::string_view contentType,
                                                                                     std::string_view imageBase64) {
  std::string image;
  if (Error err = encoding::base64_decode(imageBase64, &image)) {
    text::log_print(err.message());
    auth::Response<auth::MessageResponse> refused;
    refused.Error = err.message();
    return refused;
  }
  auto r = auth::UploadProfileImage(services().context(), *api(services()),
                                    accountURL(services()) + "/v1/profile/user_image", services().accessToken(),
                                    localFileBaseName(fileName), contentType, image);
  if (r.err) text::log_print(r.err.message());
  return std::move(r.envelope);
}

// An announcement that does not read is the wrong shape.
template <>
struct RecordCodec<auth::CreateProfileImageUploadRequest> {
  static ArgRead read(const json::Value& v, auth::CreateProfileImageUploadRequest& out) {
    return json::from_value(v, out) ? ArgRead::wrongShape() : ArgRead::ok();
  }
};

namespace {

constexpr BoundOperation<ProfileArea> kProfileImageOperations[] = {
    bind<&ProfileArea::CreateProfileImageUpload>("CreateProfileImageUpload"),
    bind<&ProfileArea::CompleteProfileImageUpload>("CompleteProfileImageUpload"),
    bind<&ProfileArea::GetProfileImageUpload>("GetProfileImageUpload"),
    bind<&ProfileArea::CancelProfileImageUpload>("CancelProfileImageUpload"),
    bind<&ProfileArea::UploadProfileImage>("UploadProfileImage"),
};

}  // namespace

void ProfileArea::addOperations(platform::Bindings& bindings) {
  bindRows(services(), bindings, auth::profile::kProfileOperations);
  registerAll("App", *this, kProfileImageOperations, bindings, auth::kAccountService.name);
}

}  // namespace tv::app
