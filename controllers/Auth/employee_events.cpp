#include "controllers/Auth/employee_events.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "controllers/Auth/response.h"
#include "internal/json/parse.h"
#include "internal/json/value.h"

namespace tv::auth {
namespace {

// Lines of a byte stream, each without its "\n" and one "\r" before it. The
// buffer grows from kEmployeeEventLineStart to kEmployeeEventLineLimit; a
// line (end included) that does not fit fails the reader. The last line of
// the stream needs no "\n".
class LineReader {
 public:
  explicit LineReader(const ByteRead& read) : read_(read), buf_(kEmployeeEventLineStart) {}

  enum class Next { kLine, kEnd, kFailed };

  // The next line, valid until the following call; err is set on kFailed.
  Next next(std::string_view& line, Error& err) {
    for (;;) {
      const char* from = buf_.data() + begin_;
      const char* to = buf_.data() + end_;
      const char* nl = std::find(from + scanned_, to, '\n');
      if (nl != to) {
        line = withoutCR(std::string_view(from, static_cast<std::size_t>(nl - from)));
        begin_ += static_cast<std::size_t>(nl - from) + 1;
        scanned_ = 0;
        return Next::kLine;
      }
      scanned_ = end_ - begin_;
      if (eof_) {
        if (begin_ == end_) return Next::kEnd;
        line = withoutCR(std::string_view(from, end_ - begin_));
        begin_ = end_;
        scanned_ = 0;
        return Next::kLine;
      }
      if (Error e = fill()) {
        err = std::move(e);
        return Next::kFailed;
      }
    }
  }

 private:
  static std::string_view withoutCR(std::string_view s) {
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    return s;
  }

  // Reads more bytes behind the unread ones, making room first.
  Error fill() {
    if (begin_ > 0) {
      std::copy(buf_.begin() + static_cast<std::ptrdiff_t>(begin_), buf_.begin() + static_cast<std::ptrdiff_t>(end_),
                buf_.begin());
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == buf_.size()) {
      if (buf_.size() >= kEmployeeEventLineLimit) return Error(std::string(kEmployeeEventLineTooLong));
      buf_.resize(std::min(buf_.size() * 2, kEmployeeEventLineLimit));
    }
    std::size_t got = 0;
    if (Error err = read_(buf_.data() + end_, buf_.size() - end_, got)) return err;
    if (got == 0) eof_ = true;
    end_ += got;
    return {};
  }

  const ByteRead& read_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;    // first unread byte
  std::size_t end_ = 0;      // end of the bytes read
  std::size_t scanned_ = 0;  // bytes after begin_ known to hold no "\n"
  bool eof_ = false;
};

bool handedOn(std::string_view type) { return type == "permissions_changed" || type == "session_revoked"; }

// The revision of an event's data: one JSON object whose "revision" is a
// text of 1 to 40 digits; empty when the data is anything else.
std::string revisionOf(const std::vector<std::string>& dataLines) {
  std::string data;
  for (std::size_t i = 0; i < dataLines.size(); ++i) {
    if (i > 0) data += '\n';
    data += dataLines[i];
  }
  json::Value v;
  if (json::decode(data, v, json::Trailing::kRefuseData) || !v.is_object()) return {};
  const json::Value* revision = v.get("revision");
  std::optional<std::string_view> text = revision != nullptr ? revision->as_string() : std::nullopt;
  if (!text || !ValidACLRevision(*text)) return {};
  return std::string(*text);
}

}  // namespace

Error ReadEmployeeEvents(const ByteRead& read, const EmployeeEventHandler& handle) {
  LineReader lines(read);
  std::size_t size = 0;
  std::string type;
  std::vector<std::string> data;
  std::string lastEventID;  // kept across events
  for (;;) {
    std::string_view line;
    Error err;
    const LineReader::Next next = lines.next(line, err);
    if (next == LineReader::Next::kEnd) return {};
    if (next == LineReader::Next::kFailed) return err;

    if (line.empty()) {
      if (handedOn(type)) {
        const std::string revision = revisionOf(data);
        if (revision.empty()) return Error(std::string(kInvalidEmployeeEvent));
        if (Error refused = handle(type, revision, lastEventID)) return refused;
      }
      size = 0;
      type.clear();
      data.clear();
      continue;
    }
    size += line.size();
    if (size > kEmployeeEventSizeLimit) return Error(std::string(kEmployeeEventTooLarge));
    if (line.front() == ':') continue;

    const std::size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (field == "data") {
      data.emplace_back(value);
    } else if (field == "event") {
      type = value;
    } else if (field == "id") {
      if (value.size() > kEmployeeEventIDLimit || value.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
        return Error(std::string(kInvalidEmployeeEventID));
      }
      lastEventID = value;
    }
  }
}

}  // namespace tv::auth
