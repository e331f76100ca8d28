// The guild operations of the front end that have logic of their own: the
// guild list and its order, and guild creation with its icon and banner.
// The other guild operations are rows of the chat service's operation table,
// bound with them here.

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "app/binding/rows.h"
#include "app/guilds/guilds_area.h"
#include "app/shared/local_files.h"
#include "app/binding/typed_binding.h"
#include "app/shared/upload_utils.h"
#include "controllers/http/mime.h"
#include "controllers/rows/service.h"
#include "controllers/tessik/guild_operations.h"
#include "controllers/tessik/guilds.h"
#include "controllers/tessik/operations.h"
#include "internal/encoding/base64.h"
#include "internal/text/format.h"
#include "internal/text/log.h"
#include "internal/text/text.h"

namespace tv::app {
namespace {

// The largest icon or banner accepted, inclusive.
constexpr std::size_t kGuildAssetLimit = 2 * 1024 * 1024;

// Three states: no file and no error means the asset was not given; a file means it loaded; an
// error means the whole creation is refused.
struct AssetResult {
  std::optional<tessik::MultipartUploadFile> file;
  std::string err;  // non-empty: the operation ends with 400 and this text
};

bool isImageType(std::string_view type) { return http::mime_essence(type).starts_with("image/"); }

// A Base64 asset. Text that sanitizes to nothing counts as not given, not as an error.
AssetResult loadGuildCreateAssetFromBase64(std::string_view data, std::string_view fileName,
                                           std::string_view contentType, std::string_view label) {
  std::string cleaned = sanitizeUploadBase64(data);
  if (cleaned.empty()) return {};
  std::string bytes;
  if (encoding::base64_decode(cleaned, &bytes)) return {std::nullopt, text::sprintf("invalid %s image data", label)};
  if (bytes.empty()) return {std::nullopt, text::sprintf("%s file is empty", label)};
  // The limit is inclusive: 2097152 bytes pass and 2097153 are refused with "<label> exceeds 2MB
  // limit".
  if (bytes.size() > kGuildAssetLimit) return {std::nullopt, text::sprintf("%s exceeds 2MB limit", label)};
  std::string name(text::trim(fileName));
  // Default names are "guild-image.png" or "guild-banner.png".
  if (name.empty()) name = text::sprintf("guild-%s.png", label);
  std::string type(text::trim(contentType));
  if (type.empty()) type = detectMimeTypeFromNameOrData(name, bytes);
  // Unlike GuildUploadImageBase64, a given content type must still name an image here.
  if (!isImageType(type)) return {std::nullopt, text::sprintf("%s must be an image", label)};
  return {tessik::MultipartUploadFile{std::move(name), std::move(type), std::move(bytes)}, {}};
}

// Reads a local asset. Only a regular file is read, and never more than one
// byte past the limit: a FIFO, a device or a huge file can neither hang the
// call nor fill the memory.
AssetResult loadGuildCreateAsset(std::string_view rawPath, std::string_view label) {
  std::string path(text::trim(rawPath));
  // A blank path means the asset was not given.
  if (path.empty()) return {};
  LocalFileRead file = readLocalFile(path, kGuildAssetLimit);
  if (file.err) return {std::nullopt, file.err.message()};
  // An empty file is reported before an oversized one.
  if (file.bytes.empty()) return {std::nullopt, text::sprintf("%s file is empty", label)};
  if (file.tooLarge) return {std::nullopt, text::sprintf("%s exceeds 2MB limit", label)};
  std::string bytes = std::move(file.bytes);

  // The file's base name becomes the name of the upload part.
  const std::string base = localFileBaseName(path);
  if (base.empty() || base == "." || base == "/" || base == "\\") {
    return {std::nullopt, text::sprintf("invalid %s file name", label)};
  }
  std::string type = detectMimeTypeFromNameOrData(base, bytes);
  if (!isImageType(type)) return {std::nullopt, text::sprintf("%s must be an image", label)};
  return {tessik::MultipartUploadFile{base, std::move(type), std::move(bytes)}, {}};
}

// The first key of a group whose value reads as non-empty text.
std::string firstValue(const json::Value& fields, std::initializer_list<std::string_view> keys) {
  // Keys are tried in order, so the snake_case spelling wins over the camelCase one. Example:
  // {"imagePath":"a.png"} with no "image_path" gives "a.png".
  for (auto key : keys) {
    std::string v = asStringValue(&fields, key);
    if (!v.empty()) return v;
  }
  return {};
}

// Each group lists the accepted spellings of one field, in order of preference.
struct AssetKeys {
  std::initializer_list<std::string_view> data, name, type, path;
};

AssetResult loadAsset(const json::Value& fields, const AssetKeys& keys, std::string_view label) {
  std::string data = firstValue(fields, keys.data);
  if (!data.empty()) {
    // Given Base64 data is never combined with the path.
    return loadGuildCreateAssetFromBase64(data, firstValue(fields, keys.name), firstValue(fields, keys.type), label);
  }
  // With no Base64 data, the path group decides; a blank path yields no file and no error.
  return loadGuildCreateAsset(firstValue(fields, keys.path), label);
}

// A refused list call: its status and text, an empty list.
rows::Outcome listRefusal(const rows::OperationRow& row, std::int64_t status, std::string message) {
  // A list refusal's response is an empty array, so a list caller gets an array even on failure.
  rows::Outcome out = rows::refuse(row, status, std::move(message));
  out.response = json::Value::array();
  return out;
}

// A list call's outcome; a 500 with an empty list when the request failed
// before any answer.
rows::Outcome listOutcome(const rows::OperationRow& row, rows::Outcome r) {
  // A request that failed before any answer becomes a 500 carrying the error's message.
  if (!r.answered) return listRefusal(row, 500, r.err.message());
  return r;
}

constexpr std::string_view kNoClient = "chat service client unavailable";

}  // namespace

// These accessors read the service base URL and clients from the area services on every call.
std::string Guilds::chatBase() const { return services().serviceBaseURL(rows::BaseURL::kChatService); }
std::shared_ptr<net::Client> Guilds::apiClient() const { return services().client(rows::ClientKind::kAPI); }
std::shared_ptr<net::Client> Guilds::uploadClient() const { return services().client(rows::ClientKind::kUpload); }

rows::Outcome Guilds::getMyGuilds(bool includeNotificationSettings) {
  const rows::OperationRow& row = tessik::ListMyGuilds;
  if (!apiClient()) return listRefusal(row, 500, std::string(kNoClient));
  // The row's single argument is "true" when settings are wanted, else an empty string.
  const rows::ArgValue args[] = {std::string(includeNotificationSettings ? "true" : "")};
  rows::Outcome r = runRow(services(), row, args);
  // Logged only when answered; the count is the size of the response.
  if (r.answered) {
    text::log_printf("[guilds] list response status=%d count=%d include_notification_settings=%t", r.status,
                     r.response.size(), includeNotificationSettings);
  }
  return listOutcome(row, std::move(r));
}

rows::Outcome Guilds::GetMyGuilds() { return getMyGuilds(false); }

rows::Outcome Guilds::GetMyGuildsWithSettings(bool includeNotificationSettings) {
  return getMyGuilds(includeNotificationSettings);
}

// IDs are trimmed and blanks dropped, while the order is kept. A duplicate after trimming refuses
// the whole call: ["a", " a "] gives 400.
rows::Outcome Guilds::SaveMyGuildPositions(const std::vector<std::string>& guildIDs) {
  const rows::OperationRow& row = tessik::SaveMyGuildPositions;
  std::vector<std::string> kept;
  // `std::less<>` lets the set be searched with the trimmed string_view; emplace stores its own
  // string.
  std::set<std::string, std::less<>> seen;
  for (const auto& raw : guildIDs) {
    std::string_view id = text::trim(raw);
    if (id.empty()) continue;
    if (!seen.emplace(id).second) {
      return listRefusal(row, 400, "guild_ids contains duplicate guilds");
    }
    kept.emplace_back(id);
  }
  // Validation comes before the client check, so bad input answers 400 even when no client exists.
  if (kept.empty()) return listRefusal(row, 400, "guild_ids is required");
  if (!apiClient()) return listRefusal(row, 500, std::string(kNoClient));
  json::Value ids = json::Value::array();
  for (const auto& id : kept) ids.push_back(json::Value(id));
  // The body is {"guild_ids": [...]} with the trimmed IDs in the given order.
  const rows::ArgValue args[] = {rows::Body{json::Value::object({{"guild_ids", std::move(ids)}})}};
  return listOutcome(row, runRow(services(), row, args));
}

rows::Outcome Guilds::CreateGuild(const json::Value& fields) {
  // Local refusals of guild creation answer 400 with an empty object as response.
  auto refuse = [](std::string message) {
    rows::Outcome out = rows::refuse(tessik::CreateGuild, 400, std::move(message));
    out.response = json::Value::object();
    return out;
  };
  std::string name = asStringValue(&fields, "name");
  // The name is the only required field; the spaces region is added to the form only when given.
  if (name.empty()) return refuse("name is required");
  std::map<std::string, std::string> form{{"name", name}};
  std::string region = firstValue(fields, {"spaces_region", "spacesRegion"});
  if (!region.empty()) form["spaces_region"] = region;

  AssetResult image = loadAsset(fields,
                                {{"image_data_b64", "imageDataB64"},
                                 {"image_file_name", "imageFileName", "image_name", "imageName"},
                                 {"image_content_type", "imageContentType", "image_mime", "imageMime"},
                                 {"image_path", "imagePath", "image_file_path"}},
                                "image");
  // An image error ends the call before the banner is read.
  if (!image.err.empty()) return refuse(image.err);
  AssetResult banner = loadAsset(fields,
                                 {{"banner_data_b64", "bannerDataB64"},
                                  {"banner_file_name", "bannerFileName", "banner_name", "bannerName"},
                                  {"banner_content_type", "bannerContentType", "banner_mime", "bannerMime"},
                                  {"banner_path", "bannerPath", "banner_file_path"}},
                                 "banner");
  if (!banner.err.empty()) return refuse(banner.err);

  std::shared_ptr<net::Client> client = uploadClient();
  // Without an upload client, a default Outcome is returned, as in the image uploads.
  if (!client) return rows::Outcome{};
  // An absent asset is passed as nullptr, so the upload carries only the parts that were given.
  return tessik::CreateGuildMultipart(services().context(), *client, chatBase(), services().accessToken(), form,
                                      image.file ? &*image.file : nullptr, banner.file ? &*banner.file : nullptr);
}

namespace {

constexpr BoundOperation<Guilds> kHandWrittenOperations[] = {
    bind<&Guilds::GetMyGuilds>("GetMyGuilds"),
    bind<&Guilds::GetMyGuildsWithSettings>("GetMyGuildsWithSettings"),
    bind<&Guilds::SaveMyGuildPositions>("SaveMyGuildPositions"),
    bind<&Guilds::CreateGuild>("CreateGuild"),
};

}  // namespace

// Registers the table's rows first, then the four hand-written operations, then the image
// operations.
void Guilds::addOperations(platform::Bindings& bindings) {
  bindRows(services(), bindings, tessik::kGuildOperations);
  registerAll("App", *this, kHandWrittenOperations, bindings, tessik::kChatService.name);
  addImageOperations(bindings);
}

}  // namespace tv::app
