/*
 * Sends a file into the personal drive or a guild's drive as one streamed multipart POST. Each
 * public function picks its row from drive_uploads.h and packs that row's arguments. The shared
 * helper then fills a MultipartFile and hands it, with the call, to doMultipartJSONWithProgress.
 * The file part keeps pointers to `fields` and `source`, so both must outlive the call.
 */
#include "controllers/tessik/drive_attachments/drive_uploads.h"

namespace tv::tessik {
namespace {

// The row sets the method, path template and accepted statuses, and `args` fills the row's path
// segments in order. The file part always goes under the form name "file", with the caller's file
// name, type and size.
rows::Outcome uploadFile(const OperationRow& row, std::span<const ArgValue> args, const Context& ctx,
                         net::Client& client, std::string_view base, std::string_view token,
                         const UploadFields* fields, const ProgressFunc& progress, std::string_view fileName,
                         std::string_view contentType, net::BodySource& source, std::int64_t size) {
  MultipartFile file;
  file.fields = fields;
  file.fieldName = "file";
  file.fileName = fileName;
  file.contentType = contentType;
  file.source = &source;
  file.size = size;
  file.progress = progress;
  // The client is lent to the call through rows::borrowed, and the outcome of the multipart send
  // is returned as it is.
  return doMultipartJSONWithProgress(row, rows::RowCall{ctx, rows::borrowed(client), base, token, 0, args}, file);
}

}  // namespace

rows::Outcome UploadDriveFileMultipartWithProgress(const Context& ctx, net::Client& client, std::string_view base,
                                                   std::string_view token, const UploadFields* fields,
                                                   const ProgressFunc& progress, std::string_view fileName,
                                                   std::string_view contentType, net::BodySource& source,
                                                   std::int64_t size) {
  // The personal row takes no arguments, so the argument span is empty and the path has only the
  // base URL.
  return uploadFile(UploadDriveFile, {}, ctx, client, base, token, fields, progress, fileName, contentType, source,
                    size);
}

rows::Outcome UploadGuildDriveFileMultipartWithProgress(const Context& ctx, net::Client& client,
                                                        std::string_view base, std::string_view token,
                                                        std::string_view guildID, const UploadFields* fields,
                                                        std::string_view fileName, std::string_view contentType,
                                                        net::BodySource& source, std::int64_t size,
                                                        const ProgressFunc& progress) {
  // The guild ID is copied into an owned string that lives until the upload returns. Unlike the
  // personal call, progress comes last in this signature.
  const ArgValue args[] = {std::string(guildID)};
  return uploadFile(UploadGuildDriveFile, args, ctx, client, base, token, fields, progress, fileName, contentType,
                    source, size);
}

}  // namespace tv::tessik
