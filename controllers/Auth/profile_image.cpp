/*
 * Runs the profile image calls. The four upload-flow calls each pass their one argument to
 * rows::run with the caller's client borrowed. UploadProfileImage goes step by step instead: it
 * builds the multipart form, checks the content type header value, prepares the row, puts the form
 * in place of the prepared body and then runs the exchange. Each early failure returns an outcome
 * whose row is set and whose err holds the cause, with nothing sent.
 */
#include "controllers/Auth/profile_image.h"

#include <vector>

#include "controllers/Auth/response.h"
#include "controllers/Auth/signin_rows.h"
#include "controllers/http/multipart_request.h"
#include "controllers/rows/engine.h"
#include "internal/json/write.h"
#include "internal/text/format.h"

namespace tv::auth {

namespace {

rows::Outcome run(const rows::OperationRow& row, const Context& ctx, net::Client& client, std::string_view base,
                  std::string_view token, const std::vector<rows::ArgValue>& args) {
  return rows::run(row, rows::RowCall{ctx, rows::borrowed(client), base, token, 0, args});
}

}  // namespace

rows::Outcome CreateProfileImageUpload(const Context& ctx, net::Client& client, std::string_view base,
                                       std::string_view token, const CreateProfileImageUploadRequest& request) {
  // The announcement record becomes the row's single body argument.
  return run(signin::CreateProfileImageUpload, ctx, client, base, token, {rows::Body{json::to_value(request)}});
}

rows::Outcome CompleteProfileImageUpload(const Context& ctx, net::Client& client, std::string_view base,
                                         std::string_view token, std::string_view operationID) {
  // The operation ID is the one argument, filling the path segment.
  return run(signin::CompleteProfileImageUpload, ctx, client, base, token, {std::string(operationID)});
}

rows::Outcome GetProfileImageUpload(const Context& ctx, net::Client& client, std::string_view base,
                                    std::string_view token, std::string_view operationID) {
  return run(signin::GetProfileImageUpload, ctx, client, base, token, {std::string(operationID)});
}

rows::Outcome CancelProfileImageUpload(const Context& ctx, net::Client& client, std::string_view base,
                                       std::string_view token, std::string_view operationID) {
  return run(signin::CancelProfileImageUpload, ctx, client, base, token, {std::string(operationID)});
}

rows::Outcome UploadProfileImage(const Context& ctx, net::Client& client, std::string_view base,
                                 std::string_view token, std::string_view fileName, std::string_view contentType,
                                 std::string_view image) {
  const rows::OperationRow& row = signin::UploadProfileImage;
  rows::Outcome none;
  none.row = &row;
  // The form is built first, so a form error stops the call before the row is prepared.
  http::MultipartForm form = http::NewMultipartForm(nullptr, "file", fileName, "application/octet-stream", image);
  if (form.err) {
    none.err = form.err;
    return none;
  }
  // An empty content type skips the check but is still passed below as an empty argument.
  if (!contentType.empty()) {
    if (Error err = net::validate_header("X-Upload-Content-Type", contentType)) {
      none.err = err;
      return none;
    }
  }
  const std::vector<rows::ArgValue> args{std::string(contentType)};
  rows::Prepared prepared = rows::prepare(row, rows::RowCall{ctx, rows::borrowed(client), base, token, 0, args});
  // A prepare failure carries only the error, while a refusal (below) also builds the refusal
  // outcome with its status.
  if (prepared.failed) {
    none.err = prepared.failed;
    return none;
  }
  if (prepared.refused) {
    rows::Outcome out = rows::refuse(row, prepared.refusedStatus, prepared.refused.message());
    out.err = std::move(prepared.refused);
    return out;
  }
  // The prepared request's body and content type are replaced by the form's encoded body and its
  // own content type.
  prepared.request.encodedBody = std::move(form.body);
  prepared.request.contentType = std::move(form.contentType);
  rows::Outcome out = rows::exchange(rows::Exchange{ctx, client, row, prepared.request});
  // The exchange's outcome is tagged with the row, as the early returns are.
  out.row = &row;
  return out;
}

}  // namespace tv::auth
