#pragma once
// The guild calls of the chat service beside the plain rows of
// guild_operations.h: the signed-in user's guild list and its order (rows
// the program runs with rules of its own), guild creation as a multipart
// form with optional icon and banner, and the guild image upload.
//
// Guild creation and the image upload take the request context, the HTTP
// client, the chat-service base URL and the bearer token (empty: no
// Authorization header) first, and give the outcome of their row.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "controllers/tessik/operations.h"

namespace tv::tessik {

// The signed-in user's guilds; its argument is "true" to add
// ?include_notification_settings=true, "" for none.
inline constexpr OperationRow ListMyGuilds =
    listRow("GetMyGuilds", "GET", "%s/api/v1/guild/mine", {200}, {Arg::query("include_notification_settings")});
// Their order, the body {"guild_ids": [...]}.
inline constexpr OperationRow SaveMyGuildPositions =
    listRow("SaveMyGuildPositions", "PATCH", "%s/api/v1/guild/mine/positions", {200}, {Arg::kBody});

// Guild creation's reply: a form is its body, and its Retry-After is not
// read.
inline constexpr OperationRow CreateGuild = [] {
  OperationRow row = objectRow("CreateGuild", "POST", "%s/api/v1/guilds", {201, 200}, {});
  row.codecRule = kIgnoresRetryAfter;
  return row;
}();

// The guild image upload: the guild ID is one path segment, "" "." and ".."
// refused with a local 400; ?kind= the trimmed kind when not blank.
inline constexpr OperationRow UploadGuildImage =
    objectRow("GuildUploadImage", "POST", "%s/api/v1/guilds/%s/image", {201, 200},
              {Arg::kPathID, Arg::query("kind", rows::Kind::kTrimmedText)});

// An in-memory file of the guild-creation form.
struct MultipartUploadFile {
  std::string FileName;
  std::string ContentType;
  std::string Data;
};

// POST /api/v1/guilds as a multipart form built in memory: each field with a
// non-empty trimmed value (trimmed), then the parts "image" and "banner" when
// given with at least one byte.
rows::Outcome CreateGuildMultipart(const Context& ctx, net::Client& client, std::string_view base,
                                   std::string_view token, const std::map<std::string, std::string>& fields,
                                   const MultipartUploadFile* image, const MultipartUploadFile* banner);

// The upload of UploadGuildImage, streamed with one file part "image".
rows::Outcome UploadGuildImageMultipart(const Context& ctx, net::Client& client, std::string_view base,
                                        std::string_view token, std::string_view guildID, std::string_view kind,
                                        std::string_view fileName, std::string_view contentType, std::string data);

}  // namespace tv::tessik
