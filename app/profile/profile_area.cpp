/*
 * Exposes the profile-picture upload flow and a direct image upload as bound operations, beside
 * the plain profile rows bound as they are. Every call goes to the account service with the
 * services' context, shared API client, base URL and access token. Complete, get and cancel share
 * one path through uploadStep, which differs only in the controller function and the log label. A
 * failed outcome is logged once and still returned to the caller. The direct upload decodes the
 * Base64 image before anything is sent, so a bad image never reaches the network.
 */
#include "app/profile/profile_area.h"

#include <memory>
#include <string>

#include "app/binding/rows.h"
#include "app/shared/local_files.h"
#include "app/binding/typed_binding.h"
#include "controllers/Auth/account_rows.h"
#include "controllers/Auth/profile_rows.h"
#include "controllers/Auth/signin_rows.h"
#include "internal/encoding/base64.h"
#include "internal/text/log.h"
#include "internal/url/url.h"

namespace tv::app {
namespace {

using UploadStep = rows::Outcome (*)(const Context&, net::Client&, std::string_view, std::string_view,
                                     std::string_view);

// One line per failure: "<what> failed: <the error's text>".
rows::Outcome logged(rows::Outcome out, std::string_view what) {
  if (out.err) text::log_print(std::string(what) + " failed: " + out.err.message());
  return out;
}

// The account service's base URL and the shared API client.
std::string accountURL(const AreaServices& s) { return s.serviceBaseURL(rows::BaseURL::kAccountService); }
// A fresh lookup on each call; nothing is cached in the area.
std::shared_ptr<net::Client> api(const AreaServices& s) { return s.client(rows::ClientKind::kAPI); }

// The three steps take the same arguments in the same order, so one function pointer type covers
// them all and each wrapper is a single line.
rows::Outcome uploadStep(const AreaServices& s, std::string_view operationID, UploadStep step, std::string_view what) {
  return logged(step(s.context(), *api(s), accountURL(s), s.accessToken(), operationID), what);
}

}  // namespace

// Creation takes a whole request record rather than an identifier, so it does not fit UploadStep
// and is written out.
rows::Outcome ProfileArea::CreateProfileImageUpload(const auth::CreateProfileImageUploadRequest& request) {
  return logged(auth::CreateProfileImageUpload(services().context(), *api(services()), accountURL(services()),
                                               services().accessToken(), request),
                "create profile image upload");
}

rows::Outcome ProfileArea::CompleteProfileImageUpload(std::string_view operationID) {
  return uploadStep(services(), operationID, &auth::CompleteProfileImageUpload, "complete profile image upload");
}

rows::Outcome ProfileArea::GetProfileImageUpload(std::string_view operationID) {
  return uploadStep(services(), operationID, &auth::GetProfileImageUpload, "get profile image upload");
}

rows::Outcome ProfileArea::CancelProfileImageUpload(std::string_view operationID) {
  return uploadStep(services(), operationID, &auth::CancelProfileImageUpload, "cancel profile image upload");
}

rows::Outcome ProfileArea::UploadProfileImage(std::string_view fileName, std::string_view contentType,
                                             std::string_view imageBase64) {
  // The row is taken first so that a refusal can name it just as a sent request would.
  const rows::OperationRow& row = auth::signin::UploadProfileImage;
  std::string image;
  // Decoding comes first: on failure nothing is sent and the decoder's message is both logged and
  // returned.
  if (Error err = encoding::base64_decode(imageBase64, &image)) {
    text::log_print(err.message());
    // The refused outcome gets the upload row attached below, so callers read it the same way as
    // an answer from the service.
    rows::Outcome refused = auth::accountOutcome(0, err.message(), row.payload.empty());
    refused.row = &row;
    return refused;
  }
  // Only the base name of fileName is passed on, so directory parts of a local path are never
  // sent.
  rows::Outcome out = auth::UploadProfileImage(services().context(), *api(services()), accountURL(services()),
                                               services().accessToken(), localFileBaseName(fileName), contentType,
                                               image);
  // Here only the bare error text is logged, without the "<what> failed:" prefix that logged adds.
  if (out.err) text::log_print(out.err.message());
  return out;
}

// An announcement that does not read is the wrong shape.
template <>
struct RecordCodec<auth::CreateProfileImageUploadRequest> {
  static ArgRead read(const json::Value& v, auth::CreateProfileImageUploadRequest& out) {
    // A true result from from_value is taken as a failure and reported as the wrong shape; a false
    // result reads as ok.
    return json::from_value(v, out) ? ArgRead::wrongShape() : ArgRead::ok();
  }
};

namespace {

// Only the operations written in this file are listed here; the plain profile rows are bound
// separately.
constexpr BoundOperation<ProfileArea> kProfileImageOperations[] = {
    bind<&ProfileArea::CreateProfileImageUpload>("CreateProfileImageUpload"),
    bind<&ProfileArea::CompleteProfileImageUpload>("CompleteProfileImageUpload"),
    bind<&ProfileArea::GetProfileImageUpload>("GetProfileImageUpload"),
    bind<&ProfileArea::CancelProfileImageUpload>("CancelProfileImageUpload"),
    bind<&ProfileArea::UploadProfileImage>("UploadProfileImage"),
};

}  // namespace

void ProfileArea::addOperations(platform::Bindings& bindings) {
  // The plain profile rows are bound first, then the image operations are registered under "App"
  // with the account service's name.
  bindRows(services(), bindings, auth::profile::kProfileOperations);
  registerAll("App", *this, kProfileImageOperations, bindings, auth::kAccountService.name);
}

}  // namespace tv::app
