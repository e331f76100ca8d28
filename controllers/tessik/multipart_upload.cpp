/*
 * Streams a multipart upload whose file comes from a BodySource: a writer thread builds the form
 * into a pipe while the HTTP client reads the other end as the request body. sliceReader serves an
 * in-memory buffer, and countingReader wraps a source to report progress after each read.
 * doMultipartJSONWithProgress prepares the row, checks the URL and starts the writer, then sends.
 * Afterwards it closes the pipe's read side and joins the writer before reading the reply with the
 * row's rules.
 */
#include "controllers/tessik/multipart_upload.h"

#include <cstring>
#include <optional>
#include <thread>

#include "controllers/http/multipart.h"
#include "internal/text/format.h"
#include "internal/text/log.h"

namespace tv::tessik {
namespace {

constexpr std::string_view kPrefix = "[drive-share] tessik.doMultipartJSON";

// Writes the whole body into `pipe`; the first failing step ends it.
Error write_body(http::MultipartWriter& mw, const MultipartFile& file) {
  // Non-empty fields go first, then the single file part.
  if (file.fields) {
    for (const auto& [name, value] : *file.fields) {
      if (value.empty()) continue;
      if (Error err = mw.write_field(name, value)) return err;
    }
  }
  if (Error err = mw.begin_file(http::file_part_header(file.fieldName, file.fileName, file.contentType))) return err;
  std::optional<countingReader> counting;
  net::BodySource* from = file.source;
  // The counting wrapper is used only when a progress callback is set.
  if (file.progress) {
    counting.emplace(*file.source, file.size, file.progress);
    from = &*counting;
  }
  std::string piece(kUploadPieceSize, '\0');
  for (;;) {
    std::size_t got = 0;
    // Bytes from a read are written before its error is checked, so data returned along with an
    // error still reaches the body. A read of zero bytes with no error ends the file.
    Error err = from->read(piece.data(), piece.size(), got);
    if (got > 0) {
      if (Error werr = mw.write_content(std::string_view(piece.data(), got))) return werr;
    }
    if (err) return err;
    if (got == 0) break;
  }
  return mw.close();
}

}  // namespace

Error sliceReader::read(char* buf, std::size_t size, std::size_t& got) {
  got = 0;
  // At the end of the buffer, got stays 0 with no error, which write_body takes as the end of the
  // file.
  if (pos >= data.size()) return {};
  got = std::min(size, data.size() - pos);
  std::memcpy(buf, data.data() + pos, got);
  pos += got;
  return {};
}

Error countingReader::read(char* buf, std::size_t size, std::size_t& got) {
  Error err = reader.read(buf, size, got);
  if (got > 0) {
    uploaded += static_cast<std::int64_t>(got);
    // Reports the running total after each non-empty read, for example 70000 then 140000 for a
    // 140000-byte file read in two pieces.
    if (onProgress) onProgress(uploaded, total);
  }
  return err;
}

rows::Outcome doMultipartJSONWithProgress(const rows::OperationRow& row, const rows::RowCall& call,
                                          const MultipartFile& file) {
  rows::Outcome none;
  none.row = &row;
  if (!call.client) {
    none.err = Error(std::string(row.name) + ": no client for its service");
    return none;
  }
  rows::Prepared prepared = rows::prepare(row, call);
  if (prepared.failed) {
    none.err = std::move(prepared.failed);
    return none;
  }
  // A refusal from prepare, such as the image upload's guild ID "..", becomes a local answer with
  // its status, and nothing is sent.
  if (prepared.refused) return rows::refuse(row, prepared.refusedStatus, prepared.refused.message());
  const std::string& url = prepared.request.url;
  ReplyLog log;
  log.enabled = shouldLogDriveShareEndpoint(url);
  if (log.enabled) {
    log.prefix = std::string(kPrefix);
    log.endpoint = safeEndpointForLog(url);
  }
  logReply(log, "request",
           text::sprintf(" expected=%s size=%d content_type=%s field_count=%d", formatExpected(row.expected),
                         file.size, file.contentType, file.fields ? file.fields->size() : 0));

  // Checked before the writer task starts, so a refusal leaves no task behind.
  if (Error err = checkRequestUrl(url)) {
    logReply(log, "request build failed", text::sprintf(" err=%v", err));
    none.err = err;
    return none;
  }

  auto pipe = std::make_shared<http::Pipe>();
  http::MultipartWriter mw([pipe](std::string_view b) { return pipe->write(b); }, http::random_boundary());
  Error writer_err;
  // The writer captures mw, file and writer_err by reference, so it is joined below on every path
  // before they go out of scope.
  std::thread writer([&] {
    writer_err = write_body(mw, file);
    pipe->close_write(writer_err);
  });

  net::Request request;
  request.method = std::string(row.method);
  request.url = url;
  request.body = net::RequestBody::from_source(http::Pipe::reader(pipe));
  request.headers.set("Content-Type", mw.form_data_content_type());
  request.headers.set("Accept", "application/json");
  if (prepared.request.sendBearer && !prepared.request.token.empty()) {
    request.headers.set("Authorization", "Bearer " + prepared.request.token);
  }

  net::HttpResult sent = call.client->send(call.ctx, std::move(request));
  // The transport is done with the body: a writer still writing fails now
  // instead of waiting for a reader that will never come.
  pipe->close_read();
  writer.join();

  if (sent.err) {
    if (writer_err) logReply(log, "writer failed", text::sprintf(" err=%v", writer_err));
    logReply(log, "transport failed", text::sprintf(" err=%v", sent.err));
    // A source that failed aborts the body, which the transport reports as
    // its own failure: the source's error is the one that explains it.
    none.err = writer_err && !writer_err.is(http::closed_pipe_error()) ? writer_err : sent.err;
    return none;
  }
  net::Response& reply = sent.response;
  // The transport succeeded but the writer failed. The reply is closed unread, and the writer's
  // error is returned.
  if (writer_err) {
    logReply(log, "writer failed", text::sprintf(" err=%v", writer_err));
    reply.close();
    none.err = writer_err;
    return none;
  }
  logReply(log, "response", text::sprintf(" status=%d", reply.status));
  return readReply(row, reply, log);
}

}  // namespace tv::tessik
