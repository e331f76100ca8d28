#include "controllers/Auth/profile_image.h"

#include <vector>

#include "controllers/Auth/response.h"
#include "controllers/Auth/signin_rows.h"
#include "controllers/http/multipart_request.h"
#include "controllers/rows/engine.h"
#include "internal/identity/account_ids.h"
#include "internal/json/write.h"
#include "internal/text/format.h"

namespace tv::auth {
namespace {

void setBearer(net::Request& request, std::string_view token) {
  request.headers.set("Authorization", "Bearer " + std::string(token));
}

}  // namespace

json::Value payload_json(const ProfileImageUpload& r) { return json::to_value(r); }
json::Value payload_json(const MessageResponse& r) { return json::to_value(r); }

namespace {

rows::Outcome run(const rows::OperationRow& row, const Context& ctx, net::Client& client, std::string_view base,
                  std::string_view token, const std::vector<rows::ArgValue>& args) {
  return rows::run(row, rows::RowCall{ctx, rows::borrowed(client), base, token, 0, args});
}

}  // namespace

rows::Outcome CreateProfileImageUpload(const Context& ctx, net::Client& client, std::string_view base,
                                       std::string_view token, const CreateProfileImageUploadRequest& request) {
  return run(signin::CreateProfileImageUpload, ctx, client, base, token, {rows::Body{json::to_value(request)}});
}

rows::Outcome CompleteProfileImageUpload(const Context& ctx, net::Client& client, std::string_view base,
                                         std::string_view token, std::string_view operationID) {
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
  rows::Outcome out;
  out.row = &row;
  const std::string url = std::string(base) + "/v1/profile/user_image";
  http::MultipartRequestResult form =
      http::NewMultipartRequest(url, nullptr, "file", fileName, "application/octet-stream", image);
  if (form.err) {
    out.err = form.err;
    return out;
  }
  net::Request& request = form.request;
  setBearer(request, token);
  if (!contentType.empty()) {
    if (Error err = net::validate_header("X-Upload-Content-Type", contentType)) {
      out.err = err;
      return out;
    }
    request.headers.set("X-Upload-Content-Type", std::string(contentType));
  }
  net::HttpResult sent = client.send(ctx, std::move(request));
  if (sent.err) {
    out.err = sent.err;
    return out;
  }
  net::Response& reply = sent.response;
  const std::int64_t status = reply.status;
  if (status != row.expected[0]) {
    reply.close();
    out = accountOutcome(status, "", row.payload.empty());
    out.err = Error(rows::failureText(row, status));
  } else {
    std::string body;
    Error err = reply.read_all(body, kMaxReplyBodyBytes);
    reply.close();
    json::Value decoded;
    json::Value payload;
    if (!err) err = identity::Decode(body, decoded);
    if (!err) err = row.payload.decode(decoded, payload);
    out = err ? accountOutcome(status, err.message(), row.payload.empty()) : accountOutcome(status, "", payload);
  }
  out.row = &row;
  return out;
}

}  // namespace tv::auth
