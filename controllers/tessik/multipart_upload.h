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

#include "controllers/rows/engine.h"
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

// The form of one streamed upload: `fields` (those with a non-empty value)
// and the file part `fieldName` read from `source`. `size` is only reported
// (progress, log), never used to limit the body. Progress callbacks run on
// the writer task.
struct MultipartFile {
  const std::map<std::string, std::string>* fields = nullptr;
  std::string_view fieldName;
  std::string_view fileName;
  std::string_view contentType;
  net::BodySource* source = nullptr;
  std::int64_t size = 0;
  ProgressFunc progress;
};

// Posts the form of `row` (its URL and token made from `call` as for any
// row; a refused argument answers the row's refusal and nothing is read or
// sent) as multipart/form-data, streamed in chunked transfer coding, and
// reads the reply as the row's (readReply); Retry-After is not read. The
// writer task has always ended when this returns. When reading the source
// fails, that error is what the caller gets and no envelope comes back.
rows::Outcome doMultipartJSONWithProgress(const rows::OperationRow& row, const rows::RowCall& call,
                                          const MultipartFile& file);

}  // namespace tv::tessik
