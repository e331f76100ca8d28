// Every drive operation of the front end by name: the drive client's rows
// bound under the names the page calls, each with its step after the call,
// and the operations of the area written out by hand.
#include <string_view>

#include "app/binding/rows.h"
#include "app/drive/drive_area.h"
#include "app/drive/public_links.h"
#include "app/binding/typed_binding.h"
#include "controllers/tessik/drive_attachments/drive_operations.h"
#include "controllers/tessik/drive_attachments/guild_drive_operations.h"
#include "platform/call_lanes.h"

namespace tv::app {
namespace {

namespace t = tessik;

// After a call that succeeded, a drive item is gone: the drive images of
// direct messages reload (the area's hook).
void refreshDriveImagesAfter(const rows::AfterStepContext& step, rows::Outcome& out) {
  if (out.succeeded() && step.hook) step.hook();
}
// The reply becomes the public-link record (also an empty reply).
void publicLinkRecordAfter(const rows::AfterStepContext& step, rows::Outcome& out) {
  if (!out.err && out.answered) out.response = normalizeDrivePublicLink(step.base, &out.response);
}
// The reply's "url" is made absolute on the chat service's base URL.
void absoluteDownloadURLAfter(const rows::AfterStepContext& step, rows::Outcome& out) {
  if (!out.err && out.answered) normalizeDriveDownloadURL(step.base, out.response);
}

constexpr rows::AfterStep kRefresh = &refreshDriveImagesAfter;
constexpr rows::AfterStep kLinkRecord = &publicLinkRecordAfter;
constexpr rows::AfterStep kAbsoluteURL = &absoluteDownloadURLAfter;

// A delete mode the page leaves empty is sent as "hard"; any other text,
// blanks included, goes as it is.
constexpr rows::OperationRow hardWhenEmpty(rows::OperationRow row) {
  for (std::size_t i = 0; i < row.args.size(); ++i) {
    if (row.args[i].place == rows::Place::kQuery && row.args[i].name == "mode") row.args.items[i].fallback = "hard";
  }
  return row;
}

constexpr rows::OperationRow kDriveRows[] = {
    // --- personal drive ------------------------------------------------------------
    t::ListDriveItems.boundAs("DriveListItems"),
    t::GetDriveQuota.boundAs("DriveQuota"),
    t::MoveDriveFile.boundAs("DriveMoveFile"),
    hardWhenEmpty(t::DeleteDriveFileWithMode).boundAs("DriveDeleteFileMode", kRefresh),
    t::ListDriveTrash.boundAs("DriveTrash"),
    t::RestoreDriveFile.boundAs("DriveRestoreFile"),
    t::HardDeleteDriveFile.boundAs("DriveHardDeleteFile", kRefresh),
    t::CreateDriveFilePublicLink.boundAs("DriveCreateFilePublicLink", kLinkRecord),
    t::DeleteDriveFilePublicLink.boundAs("DriveDeleteFilePublicLink"),
    t::CreateDriveFolder.boundAs("DriveCreateFolder"),
    t::ListDriveFolders.boundAs("DriveListFolders"),
    t::UpdateDriveFolder.boundAs("DriveUpdateFolder"),
    t::DeleteDriveFolder.boundAs("DriveDeleteFolder", kRefresh),
    hardWhenEmpty(t::DeleteDriveFolderWithMode).boundAs("DriveDeleteFolderMode", kRefresh),
    t::RestoreDriveFolder.boundAs("DriveRestoreFolder"),
    t::HardDeleteDriveFolder.boundAs("DriveHardDeleteFolder", kRefresh),
    t::CreateDriveFolderPublicLink.boundAs("DriveCreateFolderPublicLink", kLinkRecord),
    t::DeleteDriveFolderPublicLink.boundAs("DriveDeleteFolderPublicLink"),
    // Public reads: no bearer token, signed in or not.
    t::DownloadPublicDriveItem.boundAs("DriveDownloadPublicItem", kAbsoluteURL),
    t::DownloadPublicDriveFolderFile.boundAs("DriveDownloadPublicFolderFile", kAbsoluteURL),
    t::GetPublicDriveItem.boundAs("DriveGetPublicItem"),
    t::ShareDriveFolder.boundAs("DriveShareFolder"),
    t::ListDriveFolderShares.boundAs("DriveListFolderShares"),
    // The grantee is checked as an account ID before anything else.
    t::RevokeDriveFolderShare.boundAs("DriveRevokeFolderShare"),
    t::PresignDriveFile.boundAs("DrivePresignFile"),
    t::CompleteDriveFile.boundAs("DriveCompleteFile"),
    t::ListDriveFiles.boundAs("DriveListFiles"),
    t::GetDriveFile.boundAs("DriveGetFile"),
    t::DownloadDriveFile.boundAs("DriveDownloadFile", kAbsoluteURL),
    t::UpdateDriveFile.boundAs("DriveUpdateFile"),
    t::DeleteDriveFile.boundAs("DriveDeleteFile", kRefresh),
    t::ShareDriveFile.boundAs("DriveShareFile"),
    t::ListDriveFileShares.boundAs("DriveListFileShares"),
    t::RevokeDriveFileShare.boundAs("DriveRevokeFileShare"),
    t::ListDriveSharedWithMe.boundAs("DriveSharedWithMe"),

    // --- guild drive: the guild ID first ------------------------------------------------
    t::GetGuildDriveQuota.boundAs("GuildDriveQuota"),
    t::CreateGuildDriveFolder.boundAs("GuildDriveCreateFolder"),
    t::UpdateGuildDriveFolder.boundAs("GuildDriveUpdateFolder"),
    t::DeleteGuildDriveFolder.boundAs("GuildDriveDeleteFolder", kRefresh),
    hardWhenEmpty(t::DeleteGuildDriveFolderWithMode).boundAs("GuildDriveDeleteFolderMode", kRefresh),
    t::RestoreGuildDriveFolder.boundAs("GuildDriveRestoreFolder"),
    t::HardDeleteGuildDriveFolder.boundAs("GuildDriveHardDeleteFolder", kRefresh),
    t::PresignGuildDriveFile.boundAs("GuildDrivePresignFile"),
    t::CompleteGuildDriveFile.boundAs("GuildDriveCompleteFile"),
    t::DeleteGuildDriveFile.boundAs("GuildDriveDeleteFile", kRefresh),
    hardWhenEmpty(t::DeleteGuildDriveFileWithMode).boundAs("GuildDriveDeleteFileMode", kRefresh),
    t::ListGuildDriveTrash.boundAs("GuildDriveTrash"),
    t::RestoreGuildDriveFile.boundAs("GuildDriveRestoreFile"),
    t::HardDeleteGuildDriveFile.boundAs("GuildDriveHardDeleteFile", kRefresh),
    t::CreateGuildDriveFilePublicLink.boundAs("GuildDriveCreateFilePublicLink", kLinkRecord),
    t::DeleteGuildDriveFilePublicLink.boundAs("GuildDriveDeleteFilePublicLink"),
    t::CreateGuildDriveFolderPublicLink.boundAs("GuildDriveCreateFolderPublicLink", kLinkRecord),
    t::DeleteGuildDriveFolderPublicLink.boundAs("GuildDriveDeleteFolderPublicLink"),
    t::DownloadGuildDriveFile.boundAs("GuildDriveDownloadFile", kAbsoluteURL),
    t::GrantGuildDriveACL.boundAs("GuildDriveGrantACL"),
    t::ListGuildDriveACL.boundAs("GuildDriveListACL"),
    // The role ID is a whole number; access lists name roles, not users.
    t::RevokeGuildDriveACL.boundAs("GuildDriveRevokeACL"),
};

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
  bindRows(services(), bindings, kDriveRows, [this] { refreshDriveImages(); });
  registerAll("App", *this, kDriveOperations, bindings, tessik::kChatService.name);
}

}  // namespace tv::app
