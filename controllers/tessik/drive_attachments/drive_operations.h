#pragma once
// The personal drive calls of the chat service, one row each (drive_row.h):
// items and quota, bulk actions, folders and files with move, update,
// delete with a mode, trash, restore and hard delete, public links and the
// three anonymous reads of a public link, shares, the presign/complete pair
// of direct uploads, and the three calls that carry drive items into chats.
//
// The program's drive operations bind them under the page's names
// (app/drive/) and run them through the area services; the public reads
// take the link's token as their first argument and send no bearer token.
#include "controllers/tessik/drive_attachments/drive_row.h"

namespace tv::tessik {

// --- listing, quota, bulk ------------------------------------------------------
inline constexpr OperationRow ListDriveItems = driveObjectRow("ListDriveItems", "GET", "%s/api/v1/drive/items", {200},
                                              {Arg::kQuery});
inline constexpr OperationRow GetDriveQuota = driveObjectRow("GetDriveQuota", "GET", "%s/api/v1/drive/quota", {200}, {});
inline constexpr OperationRow DriveBulkAction = driveObjectRow("DriveBulkAction", "POST", "%s/api/v1/drive/bulk", {200},
                                               {Arg::kBody});

// --- files ----------------------------------------------------------------------
inline constexpr OperationRow MoveDriveFile = driveObjectRow("MoveDriveFile", "PATCH", "%s/api/v1/drive/files/%s/move", {200},
                                             {Arg::kPathID, Arg::kBody});
inline constexpr OperationRow DeleteDriveFileWithMode = driveObjectRow("DeleteDriveFileWithMode", "DELETE",
                                                       "%s/api/v1/drive/files/%s", {200},
                                                       {Arg::kPathID, DriveArg::kMode});
inline constexpr OperationRow ListDriveTrash = driveListRow("ListDriveTrash", "GET", "%s/api/v1/drive/trash", {200}, {Arg::kQuery});
inline constexpr OperationRow RestoreDriveFile = driveObjectRow("RestoreDriveFile", "POST", "%s/api/v1/drive/files/%s/restore", {200},
                                                {Arg::kPathID});
inline constexpr OperationRow HardDeleteDriveFile = driveObjectRow("HardDeleteDriveFile", "DELETE", "%s/api/v1/drive/files/%s/hard",
                                                   {200, 204}, {Arg::kPathID});
inline constexpr OperationRow CreateDriveFilePublicLink = driveObjectRow("CreateDriveFilePublicLink", "POST",
                                                         "%s/api/v1/drive/files/%s/public-link", {200, 201},
                                                         {Arg::kPathID, Arg::kBody});
inline constexpr OperationRow DeleteDriveFilePublicLink = driveObjectRow("DeleteDriveFilePublicLink", "DELETE",
                                                         "%s/api/v1/drive/files/%s/public-link", {200, 204},
                                                         {Arg::kPathID});
inline constexpr OperationRow PresignDriveFile = driveObjectRow("PresignDriveFile", "POST", "%s/api/v1/drive/files/presign", {200},
                                                {Arg::kBody});
inline constexpr OperationRow CompleteDriveFile = driveObjectRow("CompleteDriveFile", "POST", "%s/api/v1/drive/files/complete",
                                                 {200}, {Arg::kBody});
inline constexpr OperationRow ListDriveFiles = driveListRow("ListDriveFiles", "GET", "%s/api/v1/drive/files", {200}, {Arg::kQuery});
inline constexpr OperationRow GetDriveFile = driveObjectRow("GetDriveFile", "GET", "%s/api/v1/drive/files/%s", {200},
                                            {Arg::kPathID});
inline constexpr OperationRow DownloadDriveFile = driveObjectRow("DownloadDriveFile", "GET", "%s/api/v1/drive/files/%s/download",
                                                 {200}, {Arg::kPathID});
inline constexpr OperationRow UpdateDriveFile = driveObjectRow("UpdateDriveFile", "PATCH", "%s/api/v1/drive/files/%s", {200},
                                               {Arg::kPathID, Arg::kBody});
// Reads an object reply and answers only whether the call succeeded; the
// reply's Retry-After does not reach the truth-value envelope.
inline constexpr OperationRow DeleteDriveFile = driveBoolRow("DeleteDriveFile", "DELETE", "%s/api/v1/drive/files/%s", {200, 204},
                                             {Arg::kPathID}, BoolRule::kObjectBody);
inline constexpr OperationRow ShareDriveFile = driveObjectRow("ShareDriveFile", "POST", "%s/api/v1/drive/files/%s/share", {200, 201},
                                              {Arg::kPathID, Arg::kBody});
inline constexpr OperationRow ListDriveFileShares = driveListRow("ListDriveFileShares", "GET", "%s/api/v1/drive/files/%s/shares",
                                                 {200}, {Arg::kPathID});
inline constexpr OperationRow RevokeDriveFileShare = driveBoolRow("RevokeDriveFileShare", "DELETE",
                                                  "%s/api/v1/drive/files/%s/share/%d", {204},
                                                  {Arg::kPathID, DriveArg::kGranteeID});

// --- folders ----------------------------------------------------------------------
inline constexpr OperationRow CreateDriveFolder = driveObjectRow("CreateDriveFolder", "POST", "%s/api/v1/drive/folders", {200, 201},
                                                 {Arg::kBody});
inline constexpr OperationRow ListDriveFolders = driveListRow("ListDriveFolders", "GET", "%s/api/v1/drive/folders", {200},
                                              {Arg::kQuery});
inline constexpr OperationRow UpdateDriveFolder = driveObjectRow("UpdateDriveFolder", "PATCH", "%s/api/v1/drive/folders/%s", {200},
                                                 {Arg::kPathID, Arg::kBody});
inline constexpr OperationRow DeleteDriveFolder = driveBoolRow("DeleteDriveFolder", "DELETE", "%s/api/v1/drive/folders/%s", {204},
                                               {Arg::kPathID});
inline constexpr OperationRow DeleteDriveFolderWithMode = driveObjectRow("DeleteDriveFolderWithMode", "DELETE",
                                                         "%s/api/v1/drive/folders/%s", {200, 204},
                                                         {Arg::kPathID, DriveArg::kMode});
inline constexpr OperationRow RestoreDriveFolder = driveObjectRow("RestoreDriveFolder", "POST", "%s/api/v1/drive/folders/%s/restore",
                                                  {200}, {Arg::kPathID});
inline constexpr OperationRow HardDeleteDriveFolder = driveObjectRow("HardDeleteDriveFolder", "DELETE",
                                                     "%s/api/v1/drive/folders/%s/hard", {200, 204}, {Arg::kPathID});
inline constexpr OperationRow CreateDriveFolderPublicLink = driveObjectRow("CreateDriveFolderPublicLink", "POST",
                                                           "%s/api/v1/drive/folders/%s/public-link", {200, 201},
                                                           {Arg::kPathID, Arg::kBody});
inline constexpr OperationRow DeleteDriveFolderPublicLink = driveObjectRow("DeleteDriveFolderPublicLink", "DELETE",
                                                           "%s/api/v1/drive/folders/%s/public-link", {200, 204},
                                                           {Arg::kPathID});
inline constexpr OperationRow ShareDriveFolder = driveObjectRow("ShareDriveFolder", "POST", "%s/api/v1/drive/folders/%s/share",
                                                {200, 201}, {Arg::kPathID, Arg::kBody});
inline constexpr OperationRow ListDriveFolderShares = driveListRow("ListDriveFolderShares", "GET",
                                                   "%s/api/v1/drive/folders/%s/shares", {200}, {Arg::kPathID});
inline constexpr OperationRow RevokeDriveFolderShare = driveBoolRow("RevokeDriveFolderShare", "DELETE",
                                                    "%s/api/v1/drive/folders/%s/share/%d", {204},
                                                    {Arg::kPathID, DriveArg::kGranteeID});
inline constexpr OperationRow ListDriveSharedWithMe = driveListRow("ListDriveSharedWithMe", "GET", "%s/api/v1/drive/shared-with-me",
                                                   {200}, {Arg::kQuery});

// --- public reads: the link's token in the path, no bearer token ---------------------
inline constexpr OperationRow DownloadPublicDriveItem = driveObjectRow("DownloadPublicDriveItem", "GET",
                                                       "%s/api/v1/public/drive/%s/download", {200}, {Arg::kPathID},
                                                       BoolRule::kBody, rows::RowBearer::kNone);
inline constexpr OperationRow DownloadPublicDriveFolderFile = driveObjectRow("DownloadPublicDriveFolderFile", "GET",
                                                             "%s/api/v1/public/drive/%s/files/%s/download", {200},
                                                             {Arg::kPathID, Arg::kPathID}, BoolRule::kBody,
                                                             rows::RowBearer::kNone);
inline constexpr OperationRow GetPublicDriveItem = driveObjectRow("GetPublicDriveItem", "GET", "%s/api/v1/public/drive/%s", {200},
                                                  {Arg::kPathID}, BoolRule::kBody, rows::RowBearer::kNone);

// --- drive items in chats --------------------------------------------------------------
inline constexpr OperationRow AttachDriveToChat = driveObjectRow("AttachDriveToChat", "POST", "%s/api/v1/chat/attach-drive",
                                                 {200, 201}, {Arg::kBody});
inline constexpr OperationRow DownloadChatDriveRef = driveObjectRow("DownloadChatDriveRef", "GET",
                                                    "%s/api/v1/chat/drive-ref/%s/download", {200},
                                                    {Arg::kPathID, Arg::kQuery});
inline constexpr OperationRow SendDriveItemToUser = driveObjectRow("SendDriveItemToUser", "POST", "%s/api/v1/drive/send-to-user",
                                                   {200, 201}, {Arg::kBody});

// Every personal drive row, for the program's callers and their tests.
inline constexpr const OperationRow* kDriveOperations[] = {
    &ListDriveItems,
    &GetDriveQuota,
    &DriveBulkAction,
    &MoveDriveFile,
    &DeleteDriveFileWithMode,
    &ListDriveTrash,
    &RestoreDriveFile,
    &HardDeleteDriveFile,
    &CreateDriveFilePublicLink,
    &DeleteDriveFilePublicLink,
    &CreateDriveFolder,
    &ListDriveFolders,
    &UpdateDriveFolder,
    &DeleteDriveFolder,
    &DeleteDriveFolderWithMode,
    &RestoreDriveFolder,
    &HardDeleteDriveFolder,
    &CreateDriveFolderPublicLink,
    &DeleteDriveFolderPublicLink,
    &DownloadPublicDriveItem,
    &DownloadPublicDriveFolderFile,
    &GetPublicDriveItem,
    &ShareDriveFolder,
    &ListDriveFolderShares,
    &RevokeDriveFolderShare,
    &PresignDriveFile,
    &CompleteDriveFile,
    &ListDriveFiles,
    &GetDriveFile,
    &DownloadDriveFile,
    &UpdateDriveFile,
    &DeleteDriveFile,
    &ShareDriveFile,
    &ListDriveFileShares,
    &RevokeDriveFileShare,
    &ListDriveSharedWithMe,
    &AttachDriveToChat,
    &DownloadChatDriveRef,
    &SendDriveItemToUser,
};

}  // namespace tv::tessik
