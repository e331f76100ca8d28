#include "controllers/Auth/profile_image.h"

#include "controllers/http/multipart_request.h"
#include "internal/identity/account_ids.h"
#include "internal/json/write.h"
#include "internal/text/format.h"

namespace tv::auth {
namespace {

// Reads a reply body as one record of type T: exact numbers, nothing after
// the value, an empty body refused like any other unreadable one.
template <class T>
Error decodeReply(std::string_view body, T& out) {
  json::Value v;
  Error err = identity::Decode(body, v);
  T record{};
  if (!err) err = json::from_value(v, record);
  if (!err) out = std::move(record);
  return err;
}

void setBearer(net::Request& request, std::string_view token) {
  request.headers.set("Authorization", "Bearer " + std::string(token));
}

}  // namespace

json::Value payload_json(const ProfileImageUpload& r) { return json::to_value(r); }
json::Value payload_json(const MessageResponse& r) { return json::to_value(r); }

ProfileImageCall profileImageRequest(const Context& ctx, net::Client& client, std::string_view method,
                                     std::string_view url, std::string_view token,
                                     const std::optional<json::Value>& body, bool cancelled) {
  net::Request request;
  request.method = std::string(method);
  request.url = std::string(url);
  if (body) {
    std::string encoded;
    if (Error err = json::encode(*body, encoded)) return {std::nullopt, err};
    request.body = net::RequestBody::from_string(std::move(encoded));
    request.headers.set("Content-Type", "application/json");
  }
  request.headers.set("Accept", "application/json");
  setBearer(request, token);

  net::HttpResult sent = client.send(ctx, std::move(request));
  if (sent.err) return {std::nullopt, sent.err};
  net::Response& reply = sent.response;
  Response<ProfileImageUpload> env;
  env.StatusCode = reply.status;
  if (reply.status < 200 || reply.status > 299) {
    env.Error = decodeErrorDetails(&reply, kProfileImageUnavailable);
    reply.close();
    return {std::move(env), Error(text::sprintf("profile image request failed: status %d", reply.status))};
  }
  std::string text;
  Error err = reply.read_all(text);
  reply.close();
  // A cancelled upload has nothing left to describe.
  if (!err && cancelled && reply.status == 204 && text.empty()) return {std::move(env), {}};
  if (!err) err = decodeReply(text, env.Response);
  if (err) {
    env.Response = {};
    env.Error = std::string(kProfileImageInvalidResponse);
    return {std::move(env), err};
  }
  return {std::move(env), {}};
}

ProfileImageCall CreateProfileImageUpload(const Context& ctx, net::Client& client, std::string_view url,
                                          std::string_view token, const CreateProfileImageUploadRequest& request) {
  return profileImageRequest(ctx, client, "POST", url, token, json::to_value(request));
}

ProfileImageCall CompleteProfileImageUpload(const Context& ctx, net::Client& client, std::string_view url,
                                            std::string_view token) {
  return profileImageRequest(ctx, client, "POST", url, token, std::nullopt);
}

ProfileImageCall GetProfileImageUpload(const Context& ctx, net::Client& client, std::string_view url,
                                       std::string_view token) {
  return profileImageRequest(ctx, client, "GET", url, token, std::nullopt);
}

ProfileImageCall CancelProfileImageUpload(const Context& ctx, net::Client& client, std::string_view url,
                                          std::string_view token) {
  return profileImageRequest(ctx, client, "DELETE", url, token, std::nullopt, true);
}

ImageCall<MessageResponse> UploadProfileImage(const Context& ctx, net::Client& client, std::string_view url,
                                              std::string_view token, std::string_view fileName,
                                              std::string_view contentType, std::string_view image) {
  http::MultipartRequestResult form =
      http::NewMultipartRequest(url, nullptr, "file", fileName, "application/octet-stream", image);
  if (form.err) return {std::nullopt, form.err};
  net::Request& request = form.request;
  setBearer(request, token);
  if (!contentType.empty()) {
    if (Error err = net::validate_header("X-Upload-Content-Type", contentType)) return {std::nullopt, err};
    request.headers.set("X-Upload-Content-Type", std::string(contentType));
  }
  net::HttpResult sent = client.send(ctx, std::move(request));
  if (sent.err) return {std::nullopt, sent.err};
  net::Response& reply = sent.response;
  Response<MessageResponse> env;
  env.StatusCode = reply.status;
  if (reply.status != 200) {
    reply.close();
    return {std::move(env), Error(text::sprintf("upload profile image failed: status %d", reply.status))};
  }
  std::string body;
  Error err = reply.read_all(body);
  reply.close();
  if (!err) err = decodeReply(body, env.Response);
  if (err) {
    env.Response = {};
    env.Error = err.message();
    return {std::move(env), err};
  }
  return {std::move(env), {}};
}

}  // namespace tv::auth
