#pragma once
// The guild calls of the chat service that are more than one table row: the
// signed-in user's guild list and its order, guild creation as a multipart
// form with optional icon and banner, and the guild image upload. The other
// guild calls are rows of guild_operations.h.
//
// Every call takes the request context, the HTTP client, the chat-service
// base URL and the bearer token (empty: no Authorization header) first.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/tessik/request.h"

namespace tv::tessik {

// An in-memory file of the guild-creation form.
struct MultipartUploadFile {
  std::string FileName;
  std::string ContentType;
  std::string Data;
};

// GET /api/v1/guild/mine, with ?include_notification_settings=true when asked.
Result<Shape::kObjectList> ListMyGuilds(const Context& ctx, net::Client& client, std::string_view base,
                                          std::string_view token, bool includeNotificationSettings);

// PATCH /api/v1/guild/mine/positions with {"guild_ids": [...]} as given.
Result<Shape::kObjectList> SaveMyGuildPositions(const Context& ctx, net::Client& client, std::string_view base,
                                                  std::string_view token, const std::vector<std::string>& guildIDs);

// POST /api/v1/guilds as a multipart form built in memory: each field with a
// non-empty trimmed value (trimmed), then the parts "image" and "banner" when
// given with at least one byte. 201 and 200 are accepted; Retry-After is not
// read.
Result<Shape::kObject> CreateGuildMultipart(const Context& ctx, net::Client& client, std::string_view base,
                                              std::string_view token, const std::map<std::string, std::string>& fields,
                                              const MultipartUploadFile* image, const MultipartUploadFile* banner);

// POST /api/v1/guilds/{guild}/image (?kind= the trimmed kind when not blank),
// streamed with one file part "image". The guild ID is one path segment; ""
// "." and ".." are refused with a local 400. 201 and 200 are accepted.
Result<Shape::kObject> UploadGuildImageMultipart(const Context& ctx, net::Client& client, std::string_view base,
                                                   std::string_view token, std::string_view guildID,
                                                   std::string_view kind, std::string_view fileName,
                                                   std::string_view contentType, std::string data);

}  // namespace tv::tessik
