#pragma once
// Streaming multipart/form-data (RFC 7578) pieces: a blocking in-memory pipe
// between a producing task and the HTTP transport, and a writer that frames
// form fields and a file part with a random boundary.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/core/error.h"
#include "internal/net/http.h"

namespace tv::http {

// "io: read/write on closed pipe": a write after the reading side went away.
const Error& closed_pipe_error();

// A pipe without a buffer of its own: each write waits until the reading
// side has taken all its bytes or has been closed.
class Pipe {
 public:
  // Blocks until every byte was read; closed_pipe_error() when the reading
  // side is (or gets) closed first, or when the writing side was closed.
  Error write(std::string_view bytes);
  // Ends the stream: readers see the end when `err` is empty, else `err`.
  // Only the first close counts.
  void close_write(Error err = {});
  // As net::BodySource::read: blocks until bytes, the end or an error.
  Error read(char* buf, std::size_t size, std::size_t& got);
  // Makes pending and later writes fail. Idempotent.
  void close_read();

  // The reading side as a one-shot request body source.
  static std::unique_ptr<net::BodySource> reader(std::shared_ptr<Pipe> pipe);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string_view pending_;
  bool write_closed_ = false;
  Error write_err_;
  bool read_closed_ = false;
};

// A sink the multipart writer writes to.
using WriteFunc = std::function<Error(std::string_view)>;

// 60 lower-case hexadecimal digits from 30 random bytes.
std::string random_boundary();

// A form field name in double quotes: backslash and double quote escaped
// with a backslash, CR and LF written as %0D and %0A.
std::string quote_field_name(std::string_view name);

// The two header lines of a file part, in name order.
struct PartHeader {
  std::string content_disposition;  // form-data; name="..."; filename="..."
  std::string content_type;         // "application/octet-stream" when none was given
};
PartHeader file_part_header(std::string_view field_name, std::string_view file_name, std::string_view content_type);

class MultipartWriter {
 public:
  MultipartWriter(WriteFunc out, std::string boundary);
  const std::string& boundary() const { return boundary_; }
  // "multipart/form-data; boundary=...".
  std::string form_data_content_type() const;

  // A form field part holding `value`.
  Error write_field(std::string_view name, std::string_view value);
  // Starts the file part; its content follows through write_content.
  Error begin_file(const PartHeader& header);
  Error write_content(std::string_view bytes);
  // The closing boundary.
  Error close();

 private:
  Error begin_part(std::string headers);
  WriteFunc out_;
  std::string boundary_;
  bool any_part_ = false;
};

}  // namespace tv::http
