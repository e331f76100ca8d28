/*
 * Supplies the pieces of a streamed multipart/form-data body. Pipe hands each written chunk
 * straight to a reader under one mutex and condition variable, and MultipartWriter frames parts
 * into a WriteFunc sink. A producer writes parts while the transport reads through Pipe::reader.
 * Dropping that reader closes the read side and unblocks the producer with closed_pipe_error.
 */
#include "controllers/http/multipart.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "internal/text/quote.h"

namespace tv::http {

const Error& closed_pipe_error() {
  static const Error e("io: read/write on closed pipe");
  return e;
}

Error Pipe::write(std::string_view bytes) {
  std::unique_lock lock(mu_);
  if (write_closed_ || read_closed_) return closed_pipe_error();
  // Empty writes return at once, so a reader never gets a zero-byte chunk it could take for the
  // end.
  if (bytes.empty()) return {};
  // Only a view of the caller's bytes is kept, which is why write blocks until the reader has
  // taken all of them or gone away.
  pending_ = bytes;
  cv_.notify_all();
  cv_.wait(lock, [&] { return pending_.empty() || read_closed_; });
  // Bytes left over mean the reader closed; pending_ is cleared so no view of the caller's buffer
  // outlives this call.
  if (!pending_.empty()) {
    pending_ = {};
    return closed_pipe_error();
  }
  return {};
}

void Pipe::close_write(Error err) {
  std::lock_guard lock(mu_);
  if (write_closed_) return;
  write_closed_ = true;
  write_err_ = std::move(err);
  cv_.notify_all();
}

Error Pipe::read(char* buf, std::size_t size, std::size_t& got) {
  got = 0;
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return !pending_.empty() || write_closed_ || read_closed_; });
  if (read_closed_) return closed_pipe_error();
  // Pending bytes are served before a write close is reported, so data written before close_write
  // still arrives.
  if (!pending_.empty()) {
    got = std::min(size, pending_.size());
    std::memcpy(buf, pending_.data(), got);
    pending_.remove_prefix(got);
    // The writer is woken only once its whole chunk has been taken.
    if (pending_.empty()) cv_.notify_all();
    return {};
  }
  return write_err_;  // empty: the end
}

void Pipe::close_read() {
  std::lock_guard lock(mu_);
  read_closed_ = true;
  cv_.notify_all();
}

namespace {
class PipeSource : public net::BodySource {
 public:
  explicit PipeSource(std::shared_ptr<Pipe> pipe) : pipe_(std::move(pipe)) {}
  // Closing the read side when the transport drops the body releases a writer blocked in
  // Pipe::write.
  ~PipeSource() override { pipe_->close_read(); }
  Error read(char* buf, std::size_t size, std::size_t& got) override { return pipe_->read(buf, size, got); }

 private:
  std::shared_ptr<Pipe> pipe_;
};
}  // namespace

std::unique_ptr<net::BodySource> Pipe::reader(std::shared_ptr<Pipe> pipe) {
  return std::make_unique<PipeSource>(std::move(pipe));
}

std::string random_boundary() {
  unsigned char bytes[30];
  std::size_t filled = 0;
  // getrandom may fill fewer bytes than asked; the loop runs until all 30 are filled.
  while (filled < sizeof bytes) {
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n > 0) filled += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(60);
  // High nibble first: byte 0xA5 becomes "a5".
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string quote_field_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

PartHeader file_part_header(std::string_view field_name, std::string_view file_name, std::string_view content_type) {
  PartHeader h;
  h.content_disposition = "form-data; name=" + text::quote(field_name) + "; filename=" + text::quote(file_name);
  h.content_type = content_type.empty() ? "application/octet-stream" : std::string(content_type);
  return h;
}

MultipartWriter::MultipartWriter(WriteFunc out, std::string boundary)
    : out_(std::move(out)), boundary_(std::move(boundary)) {}

std::string MultipartWriter::form_data_content_type() const { return "multipart/form-data; boundary=" + boundary_; }

Error MultipartWriter::begin_part(std::string headers) {
  // Later parts start with CRLF, which ends the previous part's content, and the headers end with
  // a blank line. E.g. a first field a=1 with boundary B writes "--B", CRLF, the
  // Content-Disposition line, CRLF CRLF, then "1".
  std::string head = any_part_ ? "\r\n--" : "--";
  any_part_ = true;
  head += boundary_;
  head += "\r\n";
  head += headers;
  head += "\r\n";
  return out_(head);
}

Error MultipartWriter::write_field(std::string_view name, std::string_view value) {
  if (Error err = begin_part("Content-Disposition: form-data; name=" + quote_field_name(name) + "\r\n")) return err;
  return out_(value);
}

Error MultipartWriter::begin_file(const PartHeader& header) {
  // The type is written as it is: a line break in it would forge headers.
  if (header.content_type.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return Error("multipart: invalid content type of the file part");
  }
  return begin_part("Content-Disposition: " + header.content_disposition + "\r\nContent-Type: " +
                    header.content_type + "\r\n");
}

Error MultipartWriter::write_content(std::string_view bytes) { return out_(bytes); }

Error MultipartWriter::close() {
  // With no part written, the closing delimiter has no leading CRLF: "--B--" and CRLF.
  std::string tail = any_part_ ? "\r\n--" : "--";
  tail += boundary_;
  tail += "--\r\n";
  return out_(tail);
}

}  // namespace tv::http
