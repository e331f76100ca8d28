#pragma once
// The image picker and the upload of an image edited in the page: their
// records, the mapping of an upload reply and the area that runs both
// (image_picker.cpp says how). The area keeps no state and takes no lock: it
// reaches the desktop's open dialog, the chat service and the upload client
// through the area services, and a session teardown has nothing of it to
// reset.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/shared/area.h"
#include "internal/core/error.h"
#include "internal/core/or_error.h"
#include "internal/json/value.h"

namespace tv::app {

// Both sides hold the whole image in memory: 15 MiB, this many bytes
// included, is the most either accepts.
inline constexpr std::int64_t kImageUploadLimit = 15728640;

// The file the user picked.
struct PickedImage {
  std::string Name;     // "name"
  std::string Mime;     // "mime"
  std::int64_t Size = 0;  // "size"
  std::string DataB64;  // "data_b64": standard Base64 with padding

  json::Value toJSON() const;
};

// The one argument of UploadEditedImage.
struct UploadEditedImageRequest {
  std::string Context;       // "context": guild_icon, guild_banner or chat_attachment
  std::string Filename;      // "filename"
  std::string Mime;          // "mime"
  std::string DataB64;       // "data_b64": bare or as a data URL
  std::string GuildID;       // "guild_id"
  std::int64_t ChannelID = 0;  // "channel_id"
  std::string ChannelIDStr;  // "channel_id_str": wins over channel_id
  std::string DMID;          // "dm_id"

  // Reads the page's object; keys match as the page may spell them (any
  // letter case), unknown keys are ignored, and a member of the wrong kind
  // is an error.
  static Error fromJSON(const json::Value& v, UploadEditedImageRequest& out);
};

// What an upload gave; every member is left out of the JSON form when empty
// or 0.
struct UploadResult {
  std::string FileID;            // "file_id"
  std::int64_t AttachmentID = 0;  // "attachment_id": a JSON number
  std::string URL;               // "url"
  std::string Key;               // "key"
  std::string Name;              // "name"
  std::int64_t Size = 0;         // "size"
  std::string Mime;              // "mime"
  json::Value Raw;               // "raw": the decoded reply (null: none)

  json::Value toJSON() const;
};

// The result of an upload in context `context` (normalised) from the reply
// object `payload` (may be absent) and what was sent.
UploadResult mapUploadResultFromPayload(std::string_view context, const json::Value* payload,
                                        std::string_view fileName, std::string_view mime, std::int64_t size);

class ImagePicker final : public Area {
 public:
  using Area::Area;
  std::string_view name() const override { return "image picker"; }
  // PickImage and UploadEditedImage.
  void addOperations(platform::Bindings& bindings) override;

  // No image and no error: the user cancelled.
  OrError<std::optional<PickedImage>> PickImage();
  // No result and no error: nothing was uploaded.
  OrError<std::optional<UploadResult>> UploadEditedImage(const UploadEditedImageRequest& req);
};

}  // namespace tv::app
