#pragma once
// Guilds: the operations on guilds that carry rules of their own (the guild
// list and its order, guild creation with its icon and banner, and a guild's
// images), and the plain guild calls, rows of the chat service's operation
// table (controllers/tessik/guild_operations.h), all bound under "App.<name>".
//
// The area keeps no state and takes no lock: every call reads the token, the
// context, the shared clients and the chat-service base URL from the area
// services when it runs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shared/area.h"
#include "controllers/rows/service.h"
#include "internal/json/value.h"

namespace tv::app {

class Guilds final : public Area {
 public:
  explicit Guilds(const AreaServices& services) : Area(services) {}
  std::string_view name() const override { return "guilds"; }
  void addOperations(platform::Bindings& bindings) override;

  // --- the guild list, its order and guild creation (guild_operations.cpp) ---
  rows::Outcome GetMyGuilds();
  rows::Outcome GetMyGuildsWithSettings(bool includeNotificationSettings);
  rows::Outcome SaveMyGuildPositions(const std::vector<std::string>& guildIDs);
  // No envelope when the request failed before any answer (the front end
  // gets null).
  rows::Outcome CreateGuild(const json::Value& fields);

  // --- guild images (guild_images.cpp) ----------------------------------------
  // Every failure of a staged operation answers 500 with one fixed message.
  rows::Outcome GuildImageOperation(std::string_view guildID, std::string_view action, std::string_view operationID,
                                    std::string_view kind, const json::Value& payload);
  // No envelope when no reply exists.
  rows::Outcome GuildUploadImagePath(std::string_view guildID, std::string_view kind, std::string_view path);
  rows::Outcome GuildUploadImageBase64(std::string_view guildID, std::string_view kind, std::string_view fileName,
                                       std::string_view contentType, std::string_view data);
  rows::Outcome GuildImagePreviewPath(std::string_view path);

 private:
  rows::Outcome getMyGuilds(bool includeNotificationSettings);
  void addImageOperations(platform::Bindings& bindings);
  // The chat service's base URL and the shared clients (the upload client
  // for multipart bodies).
  std::string chatBase() const;
  std::shared_ptr<net::Client> apiClient() const;
  std::shared_ptr<net::Client> uploadClient() const;
};

}  // namespace tv::app
