#pragma once
// The drive area of the program: the personal and guild drive operations of
// the front end, public-link records, and uploads with progress events.
//
// Most operations are a row of the drive client (controllers/tessik/
// drive_attachments/) bound under the front end's name, with at most one
// step after a successful call: the drive images of direct messages are
// refreshed after a delete, a created public link becomes the public-link
// record, a download's URL is made absolute (drive_operation_table.cpp). A
// row that takes a delete mode sends "hard" when the page gives none. The
// operations that pick their endpoint by a scope or an item type, and the
// guild listing with its log lines, are written out below.
//
// The area keeps no state of its own: each call reaches the chat service
// through the area services, and a session teardown has nothing to reset.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/shared/area.h"
#include "controllers/rows/engine.h"
#include "controllers/tessik/operations.h"
#include "controllers/tessik/request.h"
#include "internal/json/value.h"

namespace tv::app {

using FormFields = std::map<std::string, std::string>;

class DriveArea final : public Area {
 public:
  struct Links {
    // Reloads every direct-message image that came from a drive reference
    // (a drive item was deleted); returns without waiting for the loads.
    std::function<void()> refreshDriveImages;
  };

  DriveArea(const AreaServices& services, Links links) : Area(services), links_(std::move(links)) {}
  std::string_view name() const override { return "drive"; }
  void addOperations(platform::Bindings& bindings) override;

  // Status 200, no error, and the summary's public-link record (the
  // not-public record for a null summary). Asks for no token and sends
  // nothing. `summary` holds the page's numbers as built doubles.
  rows::Outcome DrivePublicLinkFromItemSummary(json::Value* summary) const;

  // --- operations that pick their endpoint (drive_scoped_operations.cpp) ---
  // Scope "guild" (trimmed, any case) goes to the guild's drive; any other
  // scope to the personal drive, where the guild ID is not used at all.
  rows::Outcome DriveBulkAction(std::string_view scope, std::string_view guildID, json::Value* body);
  rows::Outcome DriveCreatePublicLink(std::string_view scope, std::string_view guildID, std::string_view itemType,
                                      std::string_view itemID, json::Value* body);
  // Never null: a call that got no reply answers status 0 and the error.
  rows::Outcome DriveDeletePublicLink(std::string_view scope, std::string_view guildID, std::string_view itemType,
                                      std::string_view itemID);
  rows::Outcome GuildDriveListItems(std::string_view guildID, const std::map<std::string, std::string>& query);

  // --- uploads (drive_uploads.cpp) -------------------------------------------
  rows::Outcome DriveUploadFileMultipart(const FormFields& fields, std::string_view fileName,
                                                                 std::string_view contentType,
                                                                 std::string_view data);
  rows::Outcome DriveUploadFilePath(const FormFields& fields, std::string_view path);
  rows::Outcome GuildDriveUploadFilePath(std::string_view guildID, const FormFields& fields,
                                                                 std::string_view path);
  rows::Outcome DriveLocalFileInfo(std::string_view path) const;

  // Reloads the drive images of direct messages (after a successful delete).
  void refreshDriveImages() const;
  std::string chatBaseURL() const;

 private:
  struct Upload;
  // A local file into the personal drive (no guild ID) or a guild's.
  rows::Outcome uploadFile(const std::string* guildID, const FormFields& fields,
                                                   std::string_view path);
  rows::Outcome upload(const Upload& u);

  const Links links_;
};

// The page's numbers as the page meant them: every number decoded from its
// arguments becomes a built double, so one million reads "1e+06" and 0 is
// false, as for any number the page sends.
void pageNumbersAsDoubles(json::Value& v);

}  // namespace tv::app
