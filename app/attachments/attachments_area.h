#pragma once
// Chat attachments and drive items carried into chats, as the front end
// calls them: uploads from a local file or from Base64 data, the plain
// attachment calls, and the drive references of chats.
//
// Every call goes to the chat service with the bearer token and answers the
// chat envelope, with a client error's text copied into `error`, or null
// when no reply came. The list, the counts, an attachment download and a
// drive reference download are browse calls (app/browse/): the page can
// abandon them by the ID it put in the query. A deleted attachment's images
// fail for good in the direct-message image store; a changed retention
// reloads them.
//
// The area keeps no state: a session teardown has nothing to reset.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/browse/browse_area.h"
#include "app/shared/area.h"
#include "controllers/rows/engine.h"
#include "controllers/tessik/operations.h"
#include "controllers/tessik/request.h"
#include "internal/json/value.h"

namespace tv::app {

using AttachmentOptionMap = std::map<std::string, std::string>;

class Attachments final : public Area {
 public:
  struct Links {
    BrowseRequests* browse = nullptr;
    // The direct-message image store: (message ID, attachment ID, deleted).
    std::function<void(const std::string&, const std::string&, bool)> invalidateImages;
  };

  Attachments(const AreaServices& services, Links links) : Area(services), links_(std::move(links)) {}
  std::string_view name() const override { return "attachments"; }
  void addOperations(platform::Bindings& bindings) override;

  // --- uploads (attachment_uploads.cpp) --------------------------------------
  // What DriveLocalFileInfo says of the path.
  rows::Outcome AttachmentLocalFileInfo(std::string_view path) const;
  // Presigned upload of a local regular file, opened once without blocking
  // and sent from that descriptor.
  rows::Outcome AttachmentUploadPath(const AttachmentOptionMap& options,
                                                             std::string_view path);
  rows::Outcome AttachmentUploadBase64(const AttachmentOptionMap& options,
                                                               std::string_view fileName,
                                                               std::string_view contentType, std::string_view data);

  // --- calls with a step of their own (attachment_calls.cpp) -----------------
  rows::Outcome AttachmentList(std::string_view userID, const rows::QueryValues& query);
  rows::Outcome AttachmentCounts(std::string_view userID, const rows::QueryValues& query);
  rows::Outcome AttachmentDelete(std::string_view attachmentID);
  rows::Outcome AttachmentUpdateRetention(std::string_view attachmentID, std::int64_t seconds);
  rows::Outcome AttachmentDownload(std::string_view attachmentID,
                                                           const rows::QueryValues& query);

  // --- drive items in chats (drive_refs.cpp) -----------------------------------
  rows::Outcome ChatAttachDrive(json::Value* payload);
  rows::Outcome ChatDownloadDriveRef(std::string_view itemID, const rows::QueryValues& query);
  rows::Outcome DriveSendToUser(json::Value* payload);

  std::string chatBaseURL() const;

 private:
  // A browse call of row `row` with the user ID and the cleaned query.
  rows::Outcome browseRow(const rows::OperationRow& row, std::string_view userID, const rows::QueryValues& query);
  const Links links_;
};

// The key names of a JSON object, in sorted order; none for anything else.
std::vector<std::string> sortedKeys(const json::Value* object);

}  // namespace tv::app
