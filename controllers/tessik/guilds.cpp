#include "controllers/tessik/guilds.h"

#include "controllers/http/multipart.h"
#include "controllers/tessik/multipart_upload.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::tessik {

Result<Shape::kObjectList> ListMyGuilds(const Context& ctx, net::Client& client, std::string_view base,
                                          std::string_view token, bool includeNotificationSettings) {
  std::string url = trimBase(base) + "/api/v1/guild/mine";
  if (includeNotificationSettings) url += "?include_notification_settings=true";
  return doJSON<Shape::kObjectList>(ctx, client, "GET", url, token, std::nullopt, {200});
}

Result<Shape::kObjectList> SaveMyGuildPositions(const Context& ctx, net::Client& client, std::string_view base,
                                                  std::string_view token, const std::vector<std::string>& guildIDs) {
  json::Value ids = json::Value::array();
  for (const auto& id : guildIDs) ids.push_back(json::Value(id));
  json::Value body = json::Value::object();
  body.set("guild_ids", std::move(ids));
  return doJSON<Shape::kObjectList>(ctx, client, "PATCH", trimBase(base) + "/api/v1/guild/mine/positions", token,
                                      body, {200});
}

Result<Shape::kObject> CreateGuildMultipart(const Context& ctx, net::Client& client, std::string_view base,
                                              std::string_view token, const std::map<std::string, std::string>& fields,
                                              const MultipartUploadFile* image, const MultipartUploadFile* banner) {
  // The whole form is built before the request starts.
  std::string body;
  http::MultipartWriter mw(
      [&body](std::string_view bytes) {
        body.append(bytes);
        return Error();
      },
      http::random_boundary());
  for (const auto& [name, value] : fields) {
    std::string_view trimmed = text::trim(value);
    if (trimmed.empty()) continue;
    if (Error err = mw.write_field(name, trimmed)) return {std::nullopt, err};
  }
  const std::pair<const char*, const MultipartUploadFile*> parts[] = {{"image", image}, {"banner", banner}};
  for (const auto& [name, file] : parts) {
    if (!file || file->Data.empty()) continue;
    Error err = mw.begin_file(http::file_part_header(name, file->FileName, file->ContentType));
    if (!err) err = mw.write_content(file->Data);
    if (err) return {std::nullopt, err};
  }
  if (Error err = mw.close()) return {std::nullopt, err};

  std::string url = trimBase(base) + "/api/v1/guilds";
  if (Error err = checkRequestUrl(url)) return {std::nullopt, err};
  net::Request request;
  request.method = "POST";
  request.url = url;
  request.body = net::RequestBody::from_string(std::move(body));
  request.headers.set("Content-Type", mw.form_data_content_type());
  request.headers.set("Accept", "application/json");
  if (!token.empty()) request.headers.set("Authorization", "Bearer " + std::string(token));

  net::HttpResult sent = client.send(ctx, std::move(request));
  if (sent.err) return {std::nullopt, sent.err};
  ObjectResponse envelope;
  envelope.status_code = sent.response.status;
  return finishReply<Shape::kObject>(sent.response, std::move(envelope), {201, 200}, ReplyLog{});
}

Result<Shape::kObject> UploadGuildImageMultipart(const Context& ctx, net::Client& client, std::string_view base,
                                                   std::string_view token, std::string_view guildID,
                                                   std::string_view kind, std::string_view fileName,
                                                   std::string_view contentType, std::string data) {
  auto segment = url::path_segment(guildID);
  if (segment.err) return {refusedEnvelope<Shape::kObject>(400, segment.err.message()), segment.err};
  std::string url = trimBase(base) + "/api/v1/guilds/" + segment.segment + "/image";
  std::string_view trimmedKind = text::trim(kind);
  if (!trimmedKind.empty()) url += "?kind=" + url::escape_query(trimmedKind);
  auto size = static_cast<std::int64_t>(data.size());
  sliceReader source(std::move(data));
  return doMultipartJSONWithProgress(ctx, client, url, token, nullptr, "image", fileName, contentType,
                                     source, size, nullptr, {201, 200});
}

}  // namespace tv::tessik
