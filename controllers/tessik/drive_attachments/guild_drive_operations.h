/*
 * Describes each guild drive call of the chat service as a compile-time row built with
 * driveObjectRow, driveListRow or driveBoolRow, so method, path template, accepted statuses and
 * argument order live in one place and the shared row code sends them. Each path starts with the
 * base URL and then the guild ID, so every row's first argument is that ID, and further %s
 * segments are filled in argument order. On a local refusal, object rows carry {}, list rows null
 * and truth-value rows false. None of these rows passes a bearer, so all of them send the service
 * bearer token, driveRow's default.
 */
#pragma once
// The guild drive calls of the chat service, one row each (drive_row.h):
// quota and listing, bulk actions, folders and files with delete with a
// mode, trash, restore and hard delete, public links, the presign/complete
// pair, downloads, and the access lists that grant a guild role a
// permission on a folder or a file. The guild ID is the first argument:
//   RevokeGuildDriveACL takes {guildID, "file", itemID, std::int64_t{7}}.
// Public links of both scopes are read through the personal public reads.
#include "controllers/tessik/drive_attachments/drive_row.h"

namespace tv::tessik {

// Only the guild ID, and only 200 succeeds.
inline constexpr OperationRow GetGuildDriveQuota = driveObjectRow("GetGuildDriveQuota", "GET", "%s/api/v1/guilds/%s/drive/quota",
                                                  {200}, {Arg::kPathID});
// The caller's listing filters follow the guild ID as query values.
inline constexpr OperationRow ListGuildDriveItems = driveObjectRow("ListGuildDriveItems", "GET", "%s/api/v1/guilds/%s/drive/items",
                                                   {200}, {Arg::kPathID, Arg::kQuery});
// The body is sent unchanged, and the service alone reads which items and which action it names.
inline constexpr OperationRow GuildDriveBulkAction = driveObjectRow("GuildDriveBulkAction", "POST", "%s/api/v1/guilds/%s/drive/bulk",
                                                    {200}, {Arg::kPathID, Arg::kBody});

// --- folders ---------------------------------------------------------------------
inline constexpr OperationRow CreateGuildDriveFolder = driveObjectRow("CreateGuildDriveFolder", "POST",
                                                      "%s/api/v1/guilds/%s/drive/folders", {200, 201},
                                                      {Arg::kPathID, Arg::kBody});
// The guild ID comes first, then the folder ID, then the body. Only 200 succeeds, so a 204 reply
// counts as a failure here.
inline constexpr OperationRow UpdateGuildDriveFolder = driveObjectRow("UpdateGuildDriveFolder", "PATCH",
                                                      "%s/api/v1/guilds/%s/drive/folders/%s", {200},
                                                      {Arg::kPathID, Arg::kPathID, Arg::kBody});
// Unlike the personal twin it accepts 200 as well: an empty or boolean body
// is success, any other JSON value a decoding error.
inline constexpr OperationRow DeleteGuildDriveFolder = driveBoolRow("DeleteGuildDriveFolder", "DELETE",
                                                    "%s/api/v1/guilds/%s/drive/folders/%s", {200, 204},
                                                    {Arg::kPathID, Arg::kPathID});
// This is an object row, unlike DeleteGuildDriveFolder, so the reply object is kept and a refusal
// carries {}. kMode adds ?mode=<text> only when the mode is not empty, so an empty mode sends the
// same request as the plain delete.
inline constexpr OperationRow DeleteGuildDriveFolderWithMode = driveObjectRow("DeleteGuildDriveFolderWithMode", "DELETE",
                                                              "%s/api/v1/guilds/%s/drive/folders/%s", {200, 204},
                                                              {Arg::kPathID, Arg::kPathID, DriveArg::kMode});
// A POST to the folder's /restore path, and only 200 succeeds.
inline constexpr OperationRow RestoreGuildDriveFolder = driveObjectRow("RestoreGuildDriveFolder", "POST",
                                                       "%s/api/v1/guilds/%s/drive/folders/%s/restore", {200},
                                                       {Arg::kPathID, Arg::kPathID});
// The /hard suffix separates this from the plain delete on the same folder path. A 204 with no
// body also succeeds.
inline constexpr OperationRow HardDeleteGuildDriveFolder = driveObjectRow("HardDeleteGuildDriveFolder", "DELETE",
                                                          "%s/api/v1/guilds/%s/drive/folders/%s/hard", {200, 204},
                                                          {Arg::kPathID, Arg::kPathID});

// --- public links ----------------------------------------------------------------------
inline constexpr OperationRow CreateGuildDriveFilePublicLink = driveObjectRow("CreateGuildDriveFilePublicLink", "POST",
                                                              "%s/api/v1/guilds/%s/drive/files/%s/public-link",
                                                              {200, 201}, {Arg::kPathID, Arg::kPathID, Arg::kBody});
// Removing a file's link accepts 200 or 204, while creating one also accepts 201.
inline constexpr OperationRow DeleteGuildDriveFilePublicLink = driveObjectRow("DeleteGuildDriveFilePublicLink", "DELETE",
                                                              "%s/api/v1/guilds/%s/drive/files/%s/public-link",
                                                              {200, 204}, {Arg::kPathID, Arg::kPathID});
// Same as the file link, with "folders" as the item segment; guild ID, then folder ID, then the
// body.
inline constexpr OperationRow CreateGuildDriveFolderPublicLink = driveObjectRow("CreateGuildDriveFolderPublicLink", "POST",
                                                                "%s/api/v1/guilds/%s/drive/folders/%s/public-link",
                                                                {200, 201}, {Arg::kPathID, Arg::kPathID, Arg::kBody});
// The guild ID comes first, then the folder ID; a refusal carries {}.
inline constexpr OperationRow DeleteGuildDriveFolderPublicLink = driveObjectRow("DeleteGuildDriveFolderPublicLink", "DELETE",
                                                                "%s/api/v1/guilds/%s/drive/folders/%s/public-link",
                                                                {200, 204}, {Arg::kPathID, Arg::kPathID});

// --- files --------------------------------------------------------------------------------
inline constexpr OperationRow PresignGuildDriveFile = driveObjectRow("PresignGuildDriveFile", "POST",
                                                     "%s/api/v1/guilds/%s/drive/files/presign", {200, 201},
                                                     {Arg::kPathID, Arg::kBody});
// This is the second half of the presign/complete pair. Only 200 succeeds here, while presign also
// takes 201.
inline constexpr OperationRow CompleteGuildDriveFile = driveObjectRow("CompleteGuildDriveFile", "POST",
                                                      "%s/api/v1/guilds/%s/drive/files/complete", {200},
                                                      {Arg::kPathID, Arg::kBody});
// Reads an object reply and answers only whether the call succeeded; the
// reply's Retry-After does not reach the truth-value envelope.
inline constexpr OperationRow DeleteGuildDriveFile = driveBoolRow("DeleteGuildDriveFile", "DELETE",
                                                  "%s/api/v1/guilds/%s/drive/files/%s", {200, 204},
                                                  {Arg::kPathID, Arg::kPathID}, BoolRule::kObjectBody);
// The mode twin of DeleteGuildDriveFile is an object row, so the reply is kept rather than reduced
// to a truth value. An empty mode adds no query.
inline constexpr OperationRow DeleteGuildDriveFileWithMode = driveObjectRow("DeleteGuildDriveFileWithMode", "DELETE",
                                                            "%s/api/v1/guilds/%s/drive/files/%s", {200, 204},
                                                            {Arg::kPathID, Arg::kPathID, DriveArg::kMode});
// This is a list row, so a refusal carries null, not {}. Filters follow the guild ID as query
// values.
inline constexpr OperationRow ListGuildDriveTrash = driveListRow("ListGuildDriveTrash", "GET", "%s/api/v1/guilds/%s/drive/trash",
                                                 {200}, {Arg::kPathID, Arg::kQuery});
// A POST to the file's /restore path, and only 200 succeeds.
inline constexpr OperationRow RestoreGuildDriveFile = driveObjectRow("RestoreGuildDriveFile", "POST",
                                                     "%s/api/v1/guilds/%s/drive/files/%s/restore", {200},
                                                     {Arg::kPathID, Arg::kPathID});
// The /hard path is separate from the plain and mode deletes of the same file.
inline constexpr OperationRow HardDeleteGuildDriveFile = driveObjectRow("HardDeleteGuildDriveFile", "DELETE",
                                                        "%s/api/v1/guilds/%s/drive/files/%s/hard", {200, 204},
                                                        {Arg::kPathID, Arg::kPathID});
// An object row: the reply is read as a JSON object, and a 400 refusal of an empty, "." or ".." ID
// carries {}.
inline constexpr OperationRow DownloadGuildDriveFile = driveObjectRow("DownloadGuildDriveFile", "GET",
                                                      "%s/api/v1/guilds/%s/drive/files/%s/download", {200},
                                                      {Arg::kPathID, Arg::kPathID});

// --- access lists: item type and item ID are path segments, the role an integer -----------
inline constexpr OperationRow GrantGuildDriveACL = driveObjectRow("GrantGuildDriveACL", "POST", "%s/api/v1/guilds/%s/drive/acl",
                                                  {200, 201}, {Arg::kPathID, Arg::kBody});
// Three path IDs in order: the guild, the item type (e.g. "file") and the item ID. Each is one
// segment, so "", "." or ".." in any of them is refused locally.
inline constexpr OperationRow ListGuildDriveACL = driveListRow("ListGuildDriveACL", "GET", "%s/api/v1/guilds/%s/drive/acl/%s/%s",
                                               {200}, {Arg::kPathID, Arg::kPathID, Arg::kPathID});
// The role is the fourth argument, an integer written by %d. For example, {guildID, "file",
// itemID, std::int64_t{7}} deletes <base>/api/v1/guilds/<guildID>/drive/acl/file/<itemID>/7, and a
// refusal answers false.
inline constexpr OperationRow RevokeGuildDriveACL = driveBoolRow("RevokeGuildDriveACL", "DELETE",
                                                 "%s/api/v1/guilds/%s/drive/acl/%s/%s/%d", {200, 204},
                                                 {Arg::kPathID, Arg::kPathID, Arg::kPathID, Arg::kRoleID});

// Every guild drive row, for the program's callers and their tests.
inline constexpr const OperationRow* kGuildDriveOperations[] = {
    &GetGuildDriveQuota,
    &ListGuildDriveItems,
    &GuildDriveBulkAction,
    &CreateGuildDriveFolder,
    &UpdateGuildDriveFolder,
    &DeleteGuildDriveFolder,
    &DeleteGuildDriveFolderWithMode,
    &RestoreGuildDriveFolder,
    &HardDeleteGuildDriveFolder,
    &CreateGuildDriveFilePublicLink,
    &DeleteGuildDriveFilePublicLink,
    &CreateGuildDriveFolderPublicLink,
    &DeleteGuildDriveFolderPublicLink,
    &PresignGuildDriveFile,
    &CompleteGuildDriveFile,
    &DeleteGuildDriveFile,
    &DeleteGuildDriveFileWithMode,
    &ListGuildDriveTrash,
    &RestoreGuildDriveFile,
    &HardDeleteGuildDriveFile,
    &DownloadGuildDriveFile,
    &GrantGuildDriveACL,
    &ListGuildDriveACL,
    &RevokeGuildDriveACL,
};

}  // namespace tv::tessik
