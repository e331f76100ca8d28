// Every drive operation of the front end by name: the drive client's rows
// under the names the page calls, each with its step after a successful
// call, and the operations of the area written out by hand.
#include <string_view>
#include <vector>

#include "app/shared/chat_envelopes.h"
#include "app/app_rows.h"
#include "app/drive/drive_area.h"
#include "app/drive/public_links.h"
#include "app/typed_binding.h"
#include "controllers/tessik/drive_attachments/drive_operations.h"
#include "controllers/tessik/drive_attachments/guild_drive_operations.h"
#include "platform/call_lanes.h"

namespace tv::app {
namespace {

namespace t = tessik;

// What happens after a call that succeeded.
enum class After : std::uint8_t {
  kNothing,
  // A drive item is gone: the drive images of direct messages reload.
  kRefreshDriveImages,
  // The reply becomes the public-link record (also an empty reply).
  kPublicLinkRecord,
  // The reply's "url" is made absolute on the chat service's base URL.
  kAbsoluteDownloadURL,
};

struct DriveRowOperation {
  std::string_view name;
  const rows::OperationRow* row;
  After after = After::kNothing;
};

constexpr After kRefresh = After::kRefreshDriveImages;
constexpr After kLinkRecord = After::kPublicLinkRecord;
constexpr After kAbsoluteURL = After::kAbsoluteDownloadURL;

constexpr DriveRowOperation kDriveRowOperations[] = {
    // --- personal drive ------------------------------------------------------------
    {"DriveListItems", &t::ListDriveItems},
    {"DriveQuota", &t::GetDriveQuota},
    {"DriveMoveFile", &t::MoveDriveFile},
    {"DriveDeleteFileMode", &t::DeleteDriveFileWithMode, kRefresh},
    {"DriveTrash", &t::ListDriveTrash},
    {"DriveRestoreFile", &t::RestoreDriveFile},
    {"DriveHardDeleteFile", &t::HardDeleteDriveFile, kRefresh},
    {"DriveCreateFilePublicLink", &t::CreateDriveFilePublicLink, kLinkRecord},
    {"DriveDeleteFilePublicLink", &t::DeleteDriveFilePublicLink},
    {"DriveCreateFolder", &t::CreateDriveFolder},
    {"DriveListFolders", &t::ListDriveFolders},
    {"DriveUpdateFolder", &t::UpdateDriveFolder},
    {"DriveDeleteFolder", &t::DeleteDriveFolder, kRefresh},
    {"DriveDeleteFolderMode", &t::DeleteDriveFolderWithMode, kRefresh},
    {"DriveRestoreFolder", &t::RestoreDriveFolder},
    {"DriveHardDeleteFolder", &t::HardDeleteDriveFolder, kRefresh},
    {"DriveCreateFolderPublicLink", &t::CreateDriveFolderPublicLink, kLinkRecord},
    {"DriveDeleteFolderPublicLink", &t::DeleteDriveFolderPublicLink},
    // Public reads: no bearer token, signed in or not.
    {"DriveDownloadPublicItem", &t::DownloadPublicDriveItem, kAbsoluteURL},
    {"DriveDownloadPublicFolderFile", &t::DownloadPublicDriveFolderFile, kAbsoluteURL},
    {"DriveGetPublicItem", &t::GetPublicDriveItem},
    {"DriveShareFolder", &t::ShareDriveFolder},
    {"DriveListFolderShares", &t::ListDriveFolderShares},
    // The grantee is checked as an account ID before anything else.
    {"DriveRevokeFolderShare", &t::RevokeDriveFolderShare},
    {"DrivePresignFile", &t::PresignDriveFile},
    {"DriveCompleteFile", &t::CompleteDriveFile},
    {"DriveListFiles", &t::ListDriveFiles},
    {"DriveGetFile", &t::GetDriveFile},
    {"DriveDownloadFile", &t::DownloadDriveFile, kAbsoluteURL},
    {"DriveUpdateFile", &t::UpdateDriveFile},
    {"DriveDeleteFile", &t::DeleteDriveFile, kRefresh},
    {"DriveShareFile", &t::ShareDriveFile},
    {"DriveListFileShares", &t::ListDriveFileShares},
    {"DriveRevokeFileShare", &t::RevokeDriveFileShare},
    {"DriveSharedWithMe", &t::ListDriveSharedWithMe},

    // --- guild drive: the guild ID first ------------------------------------------------
    {"GuildDriveQuota", &t::GetGuildDriveQuota},
    {"GuildDriveCreateFolder", &t::CreateGuildDriveFolder},
    {"GuildDriveUpdateFolder", &t::UpdateGuildDriveFolder},
    {"GuildDriveDeleteFolder", &t::DeleteGuildDriveFolder, kRefresh},
    {"GuildDriveDeleteFolderMode", &t::DeleteGuildDriveFolderWithMode, kRefresh},
    {"GuildDriveRestoreFolder", &t::RestoreGuildDriveFolder},
    {"GuildDriveHardDeleteFolder", &t::HardDeleteGuildDriveFolder, kRefresh},
    {"GuildDrivePresignFile", &t::PresignGuildDriveFile},
    {"GuildDriveCompleteFile", &t::CompleteGuildDriveFile},
    {"GuildDriveDeleteFile", &t::DeleteGuildDriveFile, kRefresh},
    {"GuildDriveDeleteFileMode", &t::DeleteGuildDriveFileWithMode, kRefresh},
    {"GuildDriveTrash", &t::ListGuildDriveTrash},
    {"GuildDriveRestoreFile", &t::RestoreGuildDriveFile},
    {"GuildDriveHardDeleteFile", &t::HardDeleteGuildDriveFile, kRefresh},
    {"GuildDriveCreateFilePublicLink", &t::CreateGuildDriveFilePublicLink, kLinkRecord},
    {"GuildDriveDeleteFilePublicLink", &t::DeleteGuildDriveFilePublicLink},
    {"GuildDriveCreateFolderPublicLink", &t::CreateGuildDriveFolderPublicLink, kLinkRecord},
    {"GuildDriveDeleteFolderPublicLink", &t::DeleteGuildDriveFolderPublicLink},
    {"GuildDriveDownloadFile", &t::DownloadGuildDriveFile, kAbsoluteURL},
    {"GuildDriveGrantACL", &t::GrantGuildDriveACL},
    {"GuildDriveListACL", &t::ListGuildDriveACL},
    // The role ID is a whole number; access lists name roles, not users.
    {"GuildDriveRevokeACL", &t::RevokeGuildDriveACL},
};

// A delete mode the page leaves empty is sent as "hard"; any other text,
// blanks included, goes as it is.
void defaultDeleteMode(const rows::OperationRow& row, std::vector<rows::ArgValue>& values) {
  std::size_t page = 0;
  for (const rows::ArgSpec& a : row.args) {
    if (!a.fromPage()) continue;
    const std::size_t at = page++;
    if (a.place != rows::Place::kQuery || a.name != "mode" || at >= values.size()) continue;
    if (auto* mode = std::get_if<std::string>(&values[at]); mode && mode->empty()) *mode = "hard";
  }
}

void runAfter(const DriveArea& area, After after, tessik::AnyResult& r) {
  if (r.err) return;
  auto* object = std::get_if<tessik::ObjectResponse>(&r.envelope);
  switch (after) {
    case After::kNothing:
      return;
    case After::kRefreshDriveImages: {
      const bool ok = std::visit(
          [&r](const auto& e) {
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
              return false;
            } else {
              return driveCallSucceeded(r.err, true, e.status_code, e.error);
            }
          },
          r.envelope);
      if (ok) area.refreshDriveImages();
      return;
    }
    case After::kPublicLinkRecord:
      if (object) object->response = normalizeDrivePublicLink(area.chatBaseURL(), &object->response);
      return;
    case After::kAbsoluteDownloadURL:
      normalizeDriveDownloadResponse(area.chatBaseURL(), object);
      return;
  }
}

CallResult callDriveRow(const DriveArea& area, const DriveRowOperation& op, const CallArgs& args) {
  std::vector<rows::ArgValue> values;
  if (auto rejected = readRowArgs(*op.row, args, values)) return std::move(*rejected);
  defaultDeleteMode(*op.row, values);
  tessik::AnyResult r = area.callAnyRow(*op.row, values);
  runAfter(area, op.after, r);
  return chatEnvelopeResult(r.marshalWithError());
}

constexpr BoundOperation<DriveArea> kDriveOperations[] = {
    // Made from the page's summary alone: nothing waits on the network.
    bind<&DriveArea::DrivePublicLinkFromItemSummary>("DrivePublicLinkFromItemSummary", platform::kLocalLane),
    bind<&DriveArea::DriveBulkAction>("DriveBulkAction"),
    bind<&DriveArea::DriveCreatePublicLink>("DriveCreatePublicLink"),
    bind<&DriveArea::DriveDeletePublicLink>("DriveDeletePublicLink"),
    bind<&DriveArea::GuildDriveListItems>("GuildDriveListItems"),
    // Uploads with progress events; they run until the exchange ends.
    bind<&DriveArea::DriveUploadFileMultipart>("DriveUploadFileMultipart"),
    bind<&DriveArea::DriveUploadFilePath>("DriveUploadFilePath"),
    bind<&DriveArea::GuildDriveUploadFilePath>("GuildDriveUploadFilePath"),
    // Reads the file's status only; the attachment flow answers with it too.
    bind<&DriveArea::DriveLocalFileInfo>("DriveLocalFileInfo", platform::kLocalLane),
};

}  // namespace

void DriveArea::addOperations(platform::Bindings& bindings) {
  for (const DriveRowOperation& op : kDriveRowOperations) {
    bindings.add(
        "App", op.name, [this, &op](const CallArgs& args) { return callDriveRow(*this, op, args); },
        tessik::kChatService.name);
  }
  registerAll("App", *this, kDriveOperations, bindings, tessik::kChatService.name);
}

}  // namespace tv::app
