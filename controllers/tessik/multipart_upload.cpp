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

void log_line(const ReplyLog& log, std::string_view event, const std::string& rest) {
  if (!log.enabled) return;
  text::log_print(text::sprintf("%s %s endpoint=%s", log.prefix, event, log.endpoint) + rest);
}

// Writes the whole body into `pipe`; the first failing step ends it.
Error write_body(http::MultipartWriter& mw, const std::map<std::string, std::string>* fields,
                 std::string_view field_name, std::string_view file_name, std::string_view content_type,
                 net::BodySource& source, std::int64_t size, const ProgressFunc& progress) {
  if (fields) {
    for (const auto& [name, value] : *fields) {
      if (value.empty()) continue;
      if (Error err = mw.write_field(name, value)) return err;
    }
  }
  if (Error err = mw.begin_file(http::file_part_header(field_name, file_name, content_type))) return err;
  std::optional<countingReader> counting;
  net::BodySource* from = &source;
  if (progress) {
    counting.emplace(source, size, progress);
    from = &*counting;
  }
  std::string piece(kUploadPieceSize, '\0');
  for (;;) {
    std::size_t got = 0;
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
    if (onProgress) onProgress(uploaded, total);
  }
  return err;
}

Result<Shape::kObject> doMultipartJSONWithProgress(
    const Context& ctx, net::Client& client, std::string_view url, std::string_view token,
    const std::map<std::string, std::string>* fields, std::string_view field_name, std::string_view file_name,
    std::string_view content_type, net::BodySource& source, std::int64_t size, const ProgressFunc& progress,
    const std::vector<int>& expected) {
  ObjectResponse envelope;
  ReplyLog log;
  log.enabled = shouldLogDriveShareEndpoint(url);
  if (log.enabled) {
    log.prefix = std::string(kPrefix);
    log.endpoint = safeEndpointForLog(url);
  }
  log_line(log, "request",
           text::sprintf(" expected=%v size=%d content_type=%s field_count=%d", expected, size, content_type,
                         fields ? fields->size() : 0));

  // Checked before the writer task starts, so a refusal leaves no task behind.
  if (Error err = checkRequestUrl(url)) {
    log_line(log, "request build failed", text::sprintf(" err=%v", err));
    return {std::nullopt, err};
  }

  auto pipe = std::make_shared<http::Pipe>();
  http::MultipartWriter mw([pipe](std::string_view b) { return pipe->write(b); }, http::random_boundary());
  Error writer_err;
  std::thread writer([&] {
    writer_err = write_body(mw, fields, field_name, file_name, content_type, source, size, progress);
    pipe->close_write(writer_err);
  });

  net::Request request;
  request.method = "POST";
  request.url = std::string(url);
  request.body = net::RequestBody::from_source(http::Pipe::reader(pipe));
  request.headers.set("Content-Type", mw.form_data_content_type());
  request.headers.set("Accept", "application/json");
  if (!token.empty()) request.headers.set("Authorization", "Bearer " + std::string(token));

  net::HttpResult sent = client.send(ctx, std::move(request));
  // The transport is done with the body: a writer still writing fails now
  // instead of waiting for a reader that will never come.
  pipe->close_read();
  writer.join();

  if (sent.err) {
    if (writer_err) log_line(log, "writer failed", text::sprintf(" err=%v", writer_err));
    log_line(log, "transport failed", text::sprintf(" err=%v", sent.err));
    // A source that failed aborts the body, which the transport reports as
    // its own failure: the source's error is the one that explains it.
    if (writer_err && !writer_err.is(http::closed_pipe_error())) return {std::nullopt, writer_err};
    return {std::nullopt, sent.err};
  }
  net::Response& reply = sent.response;
  if (writer_err) {
    log_line(log, "writer failed", text::sprintf(" err=%v", writer_err));
    reply.close();
    return {std::nullopt, writer_err};
  }
  envelope.status_code = reply.status;
  log_line(log, "response", text::sprintf(" status=%d", reply.status));
  return finishReply<Shape::kObject>(reply, std::move(envelope), expected, log);
}

}  // namespace tv::tessik
