#include "controllers/tessik/drive_attachments/drive_uploads.h"

#include "internal/url/url.h"

namespace tv::tessik {
namespace {

const std::vector<int> kAccepted = {201, 200};

}  // namespace

Result<Shape::kObject> UploadDriveFileMultipartWithProgress(const Context& ctx, net::Client& client,
                                                              std::string_view base, std::string_view token,
                                                              const UploadFields* fields,
                                                              const ProgressFunc& progress,
                                                              std::string_view fileName,
                                                              std::string_view contentType, net::BodySource& source,
                                                              std::int64_t size) {
  const std::string url = trimBase(base) + "/api/v1/drive/files";
  return doMultipartJSONWithProgress(ctx, client, url, token, fields, "file", fileName, contentType, source, size,
                                     progress, kAccepted);
}

Result<Shape::kObject> UploadGuildDriveFileMultipartWithProgress(
    const Context& ctx, net::Client& client, std::string_view base, std::string_view token, std::string_view guildID,
    const UploadFields* fields, std::string_view fileName, std::string_view contentType, net::BodySource& source,
    std::int64_t size, const ProgressFunc& progress) {
  url::SegmentResult guild = url::path_segment(guildID);
  if (guild.err) {
    ObjectResponse refused = refusedEnvelope<Shape::kObject>(400, guild.err.message());
    refused.response = json::Value::object();
    return {std::move(refused), guild.err};
  }
  const std::string url = trimBase(base) + "/api/v1/guilds/" + guild.segment + "/drive/files";
  return doMultipartJSONWithProgress(ctx, client, url, token, fields, "file", fileName, contentType, source, size,
                                     progress, kAccepted);
}

}  // namespace tv::tessik
