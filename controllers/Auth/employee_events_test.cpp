// The employee event stream's parser over whole streams, each read in one
// piece and a byte at a time, so the line buffer's growth and refills are
// crossed at every position.
#include "controllers/Auth/employee_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tv::auth {
namespace {

// Each handler call is recorded in order as "type|revision|id". An empty err means
// ReadEmployeeEvents returned success.
struct Outcome {
  std::vector<std::string> calls;  // "type|revision|id"
  std::string err;
};

Outcome readStream(const std::string& stream, std::size_t chunk) {
  std::size_t at = 0;
  ByteRead read = [&](char* buf, std::size_t size, std::size_t& got) {
    // Each read hands over the smallest of the reader's free room, the chunk size and the bytes
    // left. Once `at` reaches the end it hands over 0, which the parser takes as the end of the
    // stream.
    got = std::min({size, chunk, stream.size() - at});
    std::memcpy(buf, stream.data() + at, got);
    at += got;
    return Error();
  };
  Outcome out;
  // The handler accepts every event, so only the stream itself can end the reading early.
  Error err = ReadEmployeeEvents(read, [&](std::string_view type, std::string_view revision, std::string_view id) {
    out.calls.push_back(std::string(type) + "|" + std::string(revision) + "|" + std::string(id));
    return Error();
  });
  // Only the error's message is compared, so the cases match it against the header's fixed texts.
  if (err) out.err = err.message();
  return out;
}

const std::string kChanged = "event: permissions_changed\n";
// The revision's raw JSON text is pasted in, so a case can give a quoted string, a bare number or
// broken text. For example, R"("12")" yields `data: {"revision":"12"}` plus a newline.
std::string dataLine(std::string_view revisionJSON) { return "data: {\"revision\":" + std::string(revisionJSON) + "}\n"; }

TEST(ReadEmployeeEvents, Streams) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> calls;
    std::string_view err;
  };
  // 128 bytes is exactly kEmployeeEventIDLimit, and one more "i" breaks it.
  const std::string id128(128, 'i');
  const Case cases[] = {
      {"four-line event", kChanged + "id: 7\n" + dataLine(R"("12")") + "\n", {"permissions_changed|12|7"}, ""},
      {"CRLF line ends", "event: session_revoked\r\nid: 7\r\n" + dataLine(R"("3")") + "\r\n",
       {"session_revoked|3|7"}, ""},
      {"no blank after the colon", "event:permissions_changed\nid:7\ndata:{\"revision\":\"12\"}\n\n",
       {"permissions_changed|12|7"}, ""},
      {"only one blank is removed", kChanged + "id:  7\n" + dataLine(R"("12")") + "\n", {"permissions_changed|12| 7"}, ""},
      {"two data lines joined by a line break", kChanged + "data: {\"revision\":\ndata: \"12\"}\n\n",
       {"permissions_changed|12|"}, ""},
      {"a later event line replaces an earlier one", "event: other\n" + kChanged + dataLine(R"("1")") + "\n",
       {"permissions_changed|1|"}, ""},
      {"revision 12a", kChanged + dataLine(R"("12a")") + "\n", {}, kInvalidEmployeeEvent},
      {"revision of 41 digits", kChanged + dataLine("\"" + std::string(41, '9') + "\"") + "\n", {}, kInvalidEmployeeEvent},
      {"revision of 40 digits", kChanged + dataLine("\"" + std::string(40, '9') + "\"") + "\n",
       {"permissions_changed|" + std::string(40, '9') + "|"}, ""},
      {"revision as a number", kChanged + dataLine("12") + "\n", {}, kInvalidEmployeeEvent},
      {"no revision", kChanged + "data: {}\n\n", {}, kInvalidEmployeeEvent},
      {"no data", kChanged + "\n", {}, kInvalidEmployeeEvent},
      {"data after the object", kChanged + "data: {\"revision\":\"1\"} x\n\n", {}, kInvalidEmployeeEvent},
      {"bad data under another type is dropped", "event: hello\n" + dataLine(R"("12a")") + "\n" + kChanged +
                                                     dataLine(R"("2")") + "\n",
       {"permissions_changed|2|"}, ""},
      {"bad data without a type is dropped", dataLine("12") + "\n", {}, ""},
      {"ID of 128 bytes", kChanged + "id: " + id128 + "\n" + dataLine(R"("1")") + "\n", {"permissions_changed|1|" + id128},
       ""},
      {"ID of 129 bytes", "id: " + id128 + "i\n", {}, kInvalidEmployeeEventID},
      {"ID holding NUL", std::string("id: a\0b\n", 8), {}, kInvalidEmployeeEventID},
      {"an event without an ID line inherits the last one",
       kChanged + "id: 7\n" + dataLine(R"("1")") + "\n" + kChanged + dataLine(R"("2")") + "\n",
       {"permissions_changed|1|7", "permissions_changed|2|7"}, ""},
      {"an empty ID replaces the last one", "id: 7\n\n" + kChanged + "id\n" + dataLine(R"("1")") + "\n",
       {"permissions_changed|1|"}, ""},
      {"a lone CR ends no line", "event: permissions_changed\r" + dataLine(R"("1")") + "\n", {}, ""},
      {"a lone CR inside an ID", "id: 7\r8\n", {}, kInvalidEmployeeEventID},
      {"comments and unknown fields are skipped", ": hi\nretry: 5\n" + kChanged + dataLine(R"("1")") + "\n",
       {"permissions_changed|1|"}, ""},
      {"an unterminated last event is dropped", kChanged + dataLine(R"("1")"), {}, ""},
      {"an event of exactly 65,536 bytes",
       ":" + std::string(32767, 'c') + "\n:" + std::string(32767, 'c') + "\n\n" + kChanged +
           dataLine(R"("1")") + "\n",
       {"permissions_changed|1|"}, ""},
      {"an event of 65,537 bytes", ":" + std::string(32767, 'c') + "\n:" + std::string(32768, 'c') + "\n\n", {},
       kEmployeeEventTooLarge},
      {"the size counts data lines too", "data: " + std::string(40000, 'd') + "\ndata: " + std::string(30000, 'd') + "\n",
       {}, kEmployeeEventTooLarge},
      {"a line of 65,535 bytes and its end fits", ":" + std::string(65534, 'c') + "\n\n", {}, ""},
      {"a line of 65,536 bytes and its end does not", ":" + std::string(65535, 'c') + "\n\n", {},
       kEmployeeEventLineTooLong},
  };
  for (const Case& c : cases) {
    // A chunk one larger than the stream never limits a read, so pieces are bounded only by the
    // buffer's free room. A chunk of 1 makes every byte a separate refill, crossing the buffer's
    // growth and shifts at every position.
    for (std::size_t chunk : {c.stream.size() + 1, std::size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + (chunk == 1 ? " (byte by byte)" : " (whole)"));
      Outcome got = readStream(c.stream, chunk);
      EXPECT_EQ(got.calls, c.calls);
      EXPECT_EQ(got.err, c.err);
    }
  }
}

// The handler refuses the first event, so the second is never handed on and its error comes back
// unchanged.
TEST(ReadEmployeeEvents, HandlerAndReadErrorsEndTheReading) {
  const std::string twoEvents = kChanged + dataLine(R"("1")") + "\n" + kChanged + dataLine(R"("2")") + "\n";
  std::size_t at = 0;
  ByteRead read = [&](char* buf, std::size_t size, std::size_t& got) {
    got = std::min(size, twoEvents.size() - at);
    std::memcpy(buf, twoEvents.data() + at, got);
    at += got;
    return Error();
  };
  int calls = 0;
  Error err = ReadEmployeeEvents(read, [&](std::string_view, std::string_view, std::string_view) {
    ++calls;
    return Error("stop");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(err.message(), "stop");

  // The very first read fails. That error is returned as it is, not replaced by one of the fixed
  // texts.
  ByteRead broken = [](char*, std::size_t, std::size_t& got) {
    got = 0;
    return Error("connection reset");
  };
  err = ReadEmployeeEvents(broken, [](std::string_view, std::string_view, std::string_view) { return Error(); });
  EXPECT_EQ(err.message(), "connection reset");
}

}  // namespace
}  // namespace tv::auth
