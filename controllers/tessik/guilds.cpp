/*
 * Sends the two guild requests that carry files. Guild creation assembles the whole multipart form
 * into a string first, then sends it through the CreateGuild row's prepared request. The image
 * upload wraps its bytes in a sliceReader and passes them to doMultipartJSONWithProgress, which
 * streams them from a writer thread.
 */
#include "controllers/tessik/guilds.h"

#include "controllers/http/multipart.h"
#include "controllers/tessik/multipart_upload.h"
#include "internal/text/text.h"

namespace tv::tessik {

rows::Outcome CreateGuildMultipart(const Context& ctx, net::Client& client, std::string_view base,
                                   std::string_view token, const std::map<std::string, std::string>& fields,
                                   const MultipartUploadFile* image, const MultipartUploadFile* banner) {
  // The outcome for every local failure, tagged with the CreateGuild row.
  rows::Outcome none;
  none.row = &CreateGuild;
  // The whole form is built before the request starts.
  std::string body;
  http::MultipartWriter mw(
      [&body](std::string_view bytes) {
        body.append(bytes);
        return Error();
      },
      http::random_boundary());
  for (const auto& [name, value] : fields) {
    // Blank values are skipped and kept values are trimmed: " " sends nothing, and "  My Guild "
    // sends "My Guild".
    std::string_view trimmed = text::trim(value);
    if (trimmed.empty()) continue;
    if (Error err = mw.write_field(name, trimmed)) return failedWith(none, err);
  }
  // Image comes before banner, which fixes the part order. A null file or one with no bytes adds
  // no part.
  const std::pair<const char*, const MultipartUploadFile*> parts[] = {{"image", image}, {"banner", banner}};
  for (const auto& [name, file] : parts) {
    if (!file || file->Data.empty()) continue;
    Error err = mw.begin_file(http::file_part_header(name, file->FileName, file->ContentType));
    if (!err) err = mw.write_content(file->Data);
    if (err) return failedWith(none, err);
  }
  if (Error err = mw.close()) return failedWith(none, err);

  // The row takes no arguments. Prepare supplies the URL and headers, and then its body and
  // content type are replaced by the finished form.
  rows::Prepared prepared = rows::prepare(CreateGuild, rows::RowCall{ctx, rows::borrowed(client), base, token, 0, {}});
  if (prepared.failed) return failedWith(none, prepared.failed);
  prepared.request.encodedBody = std::move(body);
  prepared.request.contentType = mw.form_data_content_type();
  return rows::exchange(rows::Exchange{ctx, client, CreateGuild, prepared.request});
}

rows::Outcome UploadGuildImageMultipart(const Context& ctx, net::Client& client, std::string_view base,
                                        std::string_view token, std::string_view guildID, std::string_view kind,
                                        std::string_view fileName, std::string_view contentType, std::string data) {
  // Guild ID, then kind, in the order of UploadGuildImage's path-ID and query arguments.
  const ArgValue args[] = {std::string(guildID), std::string(kind)};
  sliceReader source(std::move(data));
  MultipartFile file;
  file.fieldName = "image";
  file.fileName = fileName;
  file.contentType = contentType;
  file.source = &source;
  // The size is known up front because the data is all in memory.
  file.size = static_cast<std::int64_t>(source.data.size());
  return doMultipartJSONWithProgress(UploadGuildImage, rows::RowCall{ctx, rows::borrowed(client), base, token, 0, args},
                                     file);
}

}  // namespace tv::tessik
