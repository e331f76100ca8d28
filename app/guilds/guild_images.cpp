// A guild's icon and banner: the staged image operations relayed to the chat
// service, the direct upload of an image from a local path or from Base64
// data, and the preview of a local image as a data URL.
//
// Refusals made here answer 400 (415 for a preview that is no image) with an
// empty object as `response`; nothing is sent then.
#include <string>
#include <string_view>

#include "app/guilds/guilds_area.h"
#include "app/shared/chat_envelopes.h"
#include "app/binding/typed_binding.h"
#include "app/http/desktop_http.h"
#include "app/shared/local_files.h"
#include "app/shared/upload_utils.h"
#include "controllers/http/mime.h"
#include "controllers/tessik/guild_images.h"
#include "controllers/tessik/guilds.h"
#include "controllers/tessik/operations.h"
#include "internal/encoding/base64.h"
#include "internal/text/text.h"
#include "internal/url/url.h"

namespace tv::app {

namespace {

using tessik::ObjectResponse;

constexpr std::string_view kGuildImageRequestFailed = "Guild image request failed. Check your connection and try again.";

ObjectResponse refused(std::int64_t status, std::string message) {
  ObjectResponse r = tessik::refusedEnvelope<rows::Shape::kObject>(status, std::move(message));
  r.response = json::Value::object();
  return r;
}

// The kind of an upload: trimmed, lower-cased, icon when empty; nothing when
// it is neither icon nor banner.
std::optional<std::string> uploadKind(std::string_view kind) {
  std::string k = text::to_lower(text::trim(kind));
  if (k.empty()) return "icon";
  if (k == "icon" || k == "banner") return k;
  return std::nullopt;
}

// A guild ID that cannot be one path segment ("." or "..") is refused like
// the other local refusals, before anything is read or sent.
std::optional<ObjectResponse> refuseGuildSegment(std::string_view guildID) {
  if (auto segment = url::path_segment(guildID); segment.err) return refused(400, segment.err.message());
  return std::nullopt;
}


}  // namespace

ObjectResponse Guilds::GuildImageOperation(std::string_view guildID, std::string_view action,
                                           std::string_view operationID, std::string_view kind,
                                           const json::Value& payload) {
  std::shared_ptr<net::Client> client = apiClient();
  if (client) {
    auto r = tessik::GuildImageOperation(services().context(), *client, chatBase(), services().accessToken(), guildID,
                                         action, operationID, kind, &payload);
    if (!r.err && r.envelope) return std::move(*r.envelope);
  }
  ObjectResponse failed;
  failed.status_code = 500;
  failed.error = std::string(kGuildImageRequestFailed);
  return failed;
}

std::optional<ObjectResponse> Guilds::GuildUploadImagePath(std::string_view guildID, std::string_view kind,
                                                           std::string_view path) {
  if (text::trim(guildID).empty()) return refused(400, "guild id is required");
  if (text::trim(path).empty()) return refused(400, "file path is required");
  auto k = uploadKind(kind);
  if (!k) return refused(400, "kind must be icon or banner");
  if (auto r = refuseGuildSegment(guildID)) return r;
  LocalFileRead file = readLocalFile(path);
  if (file.err) return refused(400, file.err.message());
  const std::string name = localFileBaseName(path);
  if (name.empty() || name == "." || name == "\\" || name == "/") return refused(400, "invalid file name");
  const std::string type = detectMimeTypeFromNameOrData(name, file.bytes);
  std::shared_ptr<net::Client> client = uploadClient();
  if (!client) return std::nullopt;
  return envelopeWithError(tessik::UploadGuildImageMultipart(services().context(), *client, chatBase(),
                                                             services().accessToken(), guildID, *k, name, type,
                                                             std::move(file.bytes)));
}

std::optional<ObjectResponse> Guilds::GuildUploadImageBase64(std::string_view guildID, std::string_view kind,
                                                             std::string_view fileName, std::string_view contentType,
                                                             std::string_view data) {
  if (text::trim(guildID).empty()) return refused(400, "guild id is required");
  auto k = uploadKind(kind);
  if (!k) return refused(400, "kind must be icon or banner");
  if (auto r = refuseGuildSegment(guildID)) return r;
  std::string_view b64 = text::trim(data);
  if (b64.empty()) return refused(400, "base64 payload is required");
  if (b64.size() > 4 && b64.starts_with("data:")) {
    const auto comma = b64.find(',');
    if (comma != std::string_view::npos && comma + 1 < b64.size()) b64 = b64.substr(comma + 1);
  }
  std::string bytes;
  if (encoding::base64_decode(b64, &bytes)) return refused(400, "invalid base64 image data");
  if (bytes.empty()) return refused(400, "empty image payload");
  std::string name(text::trim(fileName));
  if (name.empty()) name = "guild-" + *k + ".png";
  std::string type(text::trim(contentType));
  if (type.empty()) type = detectMimeTypeFromNameOrData(name, bytes);
  std::shared_ptr<net::Client> client = uploadClient();
  if (!client) return std::nullopt;
  return envelopeWithError(tessik::UploadGuildImageMultipart(services().context(), *client, chatBase(),
                                                             services().accessToken(), guildID, *k, name, type,
                                                             std::move(bytes)));
}

ObjectResponse Guilds::GuildImagePreviewPath(std::string_view path) {
  if (text::trim(path).empty()) return refused(400, "file path is required");
  LocalFileRead file = readLocalFile(path);
  if (file.err) return refused(400, file.err.message());
  if (file.bytes.empty()) return refused(400, "empty file");
  const std::string type = detectMimeTypeFromNameOrData(localFileBaseName(path), file.bytes);
  if (!http::mime_essence(type).starts_with("image/")) return refused(415, "selected file is not an image");
  ObjectResponse r;
  r.status_code = 200;
  r.response = json::Value::object({{"data_url", encoding::make_data_url(type, file.bytes)},
                                    {"content_type", type},
                                    {"size_bytes", static_cast<std::int64_t>(file.bytes.size())}});
  return r;
}

namespace {

constexpr BoundOperation<Guilds> kGuildImageOperations[] = {
    bind<&Guilds::GuildImageOperation>("GuildImageOperation"),
    bind<&Guilds::GuildUploadImagePath>("GuildUploadImagePath"),
    bind<&Guilds::GuildUploadImageBase64>("GuildUploadImageBase64"),
    bind<&Guilds::GuildImagePreviewPath>("GuildImagePreviewPath", platform::kSharedLane),
};

}  // namespace

void Guilds::addImageOperations(platform::Bindings& bindings) {
  registerAll("App", *this, kGuildImageOperations, bindings, tessik::kChatService.name);
}

}  // namespace tv::app
