#pragma once
// Streaming multipart uploads to the chat service: the body is produced by a
// writer task while the transport sends it, so a file is never assembled
// into one request body, and the caller can follow the progress.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "controllers/tessik/request.h"

namespace tv::tessik {

// A byte source over bytes held in memory.
class sliceReader : public net::BodySource {
 public:
  explicit sliceReader(std::string data) : data(std::move(data)) {}
  Error read(char* buf, std::size_t size, std::size_t& got) override;

  std::string data;
  std::size_t pos = 0;
};

using ProgressFunc = std::function<void(std::int64_t uploaded, std::int64_t total)>;

// Counts what is read through it and reports each read to onProgress.
class countingReader : public net::BodySource {
 public:
  countingReader(net::BodySource& reader, std::int64_t total, ProgressFunc onProgress)
      : reader(reader), total(total), onProgress(std::move(onProgress)) {}
  Error read(char* buf, std::size_t size, std::size_t& got) override;

  net::BodySource& reader;
  std::int64_t uploaded = 0;
  std::int64_t total = 0;
  ProgressFunc onProgress;
};

// The source is copied in pieces of at most this many bytes.
inline constexpr std::size_t kUploadPieceSize = 32768;

// Posts `fields` (those with a non-empty value) and the file read from
// `source` as multipart/form-data, streamed in chunked transfer coding.
// `size` is only reported (progress, log), never used to limit the body.
// Progress callbacks run on the writer task. The writer task has always
// ended when this returns. When reading the source fails, that error is
// what the caller gets and no envelope comes back. Retry-After is not read.
Result<Shape::kObject> doMultipartJSONWithProgress(
    const Context& ctx, net::Client& client, std::string_view url, std::string_view token,
    const std::map<std::string, std::string>* fields, std::string_view field_name, std::string_view file_name,
    std::string_view content_type, net::BodySource& source, std::int64_t size, const ProgressFunc& progress,
    const std::vector<int>& expected);

}  // namespace tv::tessik
