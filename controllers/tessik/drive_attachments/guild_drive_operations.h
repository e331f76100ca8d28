#pragma once
// The guild drive calls of the chat service, one row each (drive_row.h):
// quota and listing, bulk actions, folders and files with delete with a
// mode, trash, restore and hard delete, public links, the presign/complete
// pair, downloads, and the access lists that grant a guild role a
// permission on a folder or a file. The guild ID comes first after the
// bearer token:
//   auto r = tessik::RevokeGuildDriveACL(ctx, client, base, token, {guildID, "file", itemID, std::int64_t{7}});
// Public links of both scopes are read through the personal public reads.
#include "controllers/tessik/drive_attachments/drive_row.h"

namespace tv::tessik {

inline constexpr DriveObjectOp GetGuildDriveQuota{"GetGuildDriveQuota", "GET", "%s/api/v1/guilds/%s/drive/quota",
                                                  {200}, {Arg::kPathID}};
inline constexpr DriveObjectOp ListGuildDriveItems{"ListGuildDriveItems", "GET", "%s/api/v1/guilds/%s/drive/items",
                                                   {200}, {Arg::kPathID, Arg::kQuery}};
inline constexpr DriveObjectOp GuildDriveBulkAction{"GuildDriveBulkAction", "POST", "%s/api/v1/guilds/%s/drive/bulk",
                                                    {200}, {Arg::kPathID, Arg::kBody}};

// --- folders ---------------------------------------------------------------------
inline constexpr DriveObjectOp CreateGuildDriveFolder{"CreateGuildDriveFolder", "POST",
                                                      "%s/api/v1/guilds/%s/drive/folders", {200, 201},
                                                      {Arg::kPathID, Arg::kBody}};
inline constexpr DriveObjectOp UpdateGuildDriveFolder{"UpdateGuildDriveFolder", "PATCH",
                                                      "%s/api/v1/guilds/%s/drive/folders/%s", {200},
                                                      {Arg::kPathID, Arg::kPathID, Arg::kBody}};
// Unlike the personal twin it accepts 200 as well: an empty or boolean body
// is success, any other JSON value a decoding error.
inline constexpr DriveBoolOp DeleteGuildDriveFolder{"DeleteGuildDriveFolder", "DELETE",
                                                    "%s/api/v1/guilds/%s/drive/folders/%s", {200, 204},
                                                    {Arg::kPathID, Arg::kPathID}};
inline constexpr DriveObjectOp DeleteGuildDriveFolderWithMode{"DeleteGuildDriveFolderWithMode", "DELETE",
                                                              "%s/api/v1/guilds/%s/drive/folders/%s", {200, 204},
                                                              {Arg::kPathID, Arg::kPathID, DriveArg::kMode}};
inline constexpr DriveObjectOp RestoreGuildDriveFolder{"RestoreGuildDriveFolder", "POST",
                                                       "%s/api/v1/guilds/%s/drive/folders/%s/restore", {200},
                                                       {Arg::kPathID, Arg::kPathID}};
inline constexpr DriveObjectOp HardDeleteGuildDriveFolder{"HardDeleteGuildDriveFolder", "DELETE",
                                                          "%s/api/v1/guilds/%s/drive/folders/%s/hard", {200, 204},
                                                          {Arg::kPathID, Arg::kPathID}};

// --- public links ----------------------------------------------------------------------
inline constexpr DriveObjectOp CreateGuildDriveFilePublicLink{"CreateGuildDriveFilePublicLink", "POST",
                                                              "%s/api/v1/guilds/%s/drive/files/%s/public-link",
                                                              {200, 201}, {Arg::kPathID, Arg::kPathID, Arg::kBody}};
inline constexpr DriveObjectOp DeleteGuildDriveFilePublicLink{"DeleteGuildDriveFilePublicLink", "DELETE",
                                                              "%s/api/v1/guilds/%s/drive/files/%s/public-link",
                                                              {200, 204}, {Arg::kPathID, Arg::kPathID}};
inline constexpr DriveObjectOp CreateGuildDriveFolderPublicLink{"CreateGuildDriveFolderPublicLink", "POST",
                                                                "%s/api/v1/guilds/%s/drive/folders/%s/public-link",
                                                                {200, 201}, {Arg::kPathID, Arg::kPathID, Arg::kBody}};
inline constexpr DriveObjectOp DeleteGuildDriveFolderPublicLink{"DeleteGuildDriveFolderPublicLink", "DELETE",
                                                                "%s/api/v1/guilds/%s/drive/folders/%s/public-link",
                                                                {200, 204}, {Arg::kPathID, Arg::kPathID}};

// --- files --------------------------------------------------------------------------------
inline constexpr DriveObjectOp PresignGuildDriveFile{"PresignGuildDriveFile", "POST",
                                                     "%s/api/v1/guilds/%s/drive/files/presign", {200, 201},
                                                     {Arg::kPathID, Arg::kBody}};
inline constexpr DriveObjectOp CompleteGuildDriveFile{"CompleteGuildDriveFile", "POST",
                                                      "%s/api/v1/guilds/%s/drive/files/complete", {200},
                                                      {Arg::kPathID, Arg::kBody}};
// Reads an object reply and answers only whether the call succeeded; the
// reply's Retry-After does not reach the truth-value envelope.
inline constexpr DriveBoolOp DeleteGuildDriveFile{"DeleteGuildDriveFile", "DELETE",
                                                  "%s/api/v1/guilds/%s/drive/files/%s", {200, 204},
                                                  {Arg::kPathID, Arg::kPathID}, BoolRule::kObjectBody};
inline constexpr DriveObjectOp DeleteGuildDriveFileWithMode{"DeleteGuildDriveFileWithMode", "DELETE",
                                                            "%s/api/v1/guilds/%s/drive/files/%s", {200, 204},
                                                            {Arg::kPathID, Arg::kPathID, DriveArg::kMode}};
inline constexpr DriveListOp ListGuildDriveTrash{"ListGuildDriveTrash", "GET", "%s/api/v1/guilds/%s/drive/trash",
                                                 {200}, {Arg::kPathID, Arg::kQuery}};
inline constexpr DriveObjectOp RestoreGuildDriveFile{"RestoreGuildDriveFile", "POST",
                                                     "%s/api/v1/guilds/%s/drive/files/%s/restore", {200},
                                                     {Arg::kPathID, Arg::kPathID}};
inline constexpr DriveObjectOp HardDeleteGuildDriveFile{"HardDeleteGuildDriveFile", "DELETE",
                                                        "%s/api/v1/guilds/%s/drive/files/%s/hard", {200, 204},
                                                        {Arg::kPathID, Arg::kPathID}};
inline constexpr DriveObjectOp DownloadGuildDriveFile{"DownloadGuildDriveFile", "GET",
                                                      "%s/api/v1/guilds/%s/drive/files/%s/download", {200},
                                                      {Arg::kPathID, Arg::kPathID}};

// --- access lists: item type and item ID are path segments, the role an integer -----------
inline constexpr DriveObjectOp GrantGuildDriveACL{"GrantGuildDriveACL", "POST", "%s/api/v1/guilds/%s/drive/acl",
                                                  {200, 201}, {Arg::kPathID, Arg::kBody}};
inline constexpr DriveListOp ListGuildDriveACL{"ListGuildDriveACL", "GET", "%s/api/v1/guilds/%s/drive/acl/%s/%s",
                                               {200}, {Arg::kPathID, Arg::kPathID, Arg::kPathID}};
inline constexpr DriveBoolOp RevokeGuildDriveACL{"RevokeGuildDriveACL", "DELETE",
                                                 "%s/api/v1/guilds/%s/drive/acl/%s/%s/%d", {200, 204},
                                                 {Arg::kPathID, Arg::kPathID, Arg::kPathID, Arg::kRoleID}};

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
