/*
 * Runs doMultipartJSONWithProgress against a local HTTPS server and checks what reaches the wire,
 * the progress calls, the drive-share log and the outcome for accepted, refused and undecodable
 * replies, source failures, transport failures and URLs that cannot be built. The fixture makes a
 * fresh object-shaped chat row for each call, fills a MultipartFile from its arguments and clears
 * the outcome's row pointer before returning it. Three byte sources feed the uploads: sliceReader
 * for fixed data, FailingSource for a read error part way through, and EndlessSource for a body
 * that only a transport failure can stop. The last two tests check http::Pipe on its own: how its
 * writer blocks and how its reader ends.
 */
#include "controllers/tessik/multipart_upload.h"

#include "controllers/tessik/operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "controllers/http/multipart.h"
#include "internal/json/write.h"
#include "internal/text/log.h"
#include "tests/support/https_server.h"
#include "tests/support/test_clients.h"

namespace tv::tessik {
namespace {

using tv::testing::HttpsServer;
using tv::testing::reply;
using tv::testing::trustingClient;
using tv::testing::ScriptedResponse;

// Returns whatever follows the fixed form-data prefix of Content-Type. std::min keeps substr in
// range when the header is missing or shorter than the prefix, so the EXPECT above reports the
// mismatch instead of substr throwing.
std::string boundary_of(const testing::RecordedRequest& r) {
  std::string ct = r.header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_EQ(ct.substr(0, prefix.size()), prefix);
  return ct.substr(std::min(ct.size(), prefix.size()));
}

// Yields `good` bytes, then fails.
class FailingSource : public net::BodySource {
 public:
  FailingSource(std::size_t good, Error err) : good_(good), err_(std::move(err)) {}
  // Hands out at most `size` bytes of 'z' per read until `good` bytes have gone out in total, then
  // returns err_ with got 0 on every later read. With good 40000 and 32768-byte pieces, the reads
  // give 32768, then 7232, then the error.
  Error read(char* buf, std::size_t size, std::size_t& got) override {
    if (sent_ >= good_) {
      got = 0;
      return err_;
    }
    got = std::min(size, good_ - sent_);
    std::memset(buf, 'z', got);
    sent_ += got;
    return {};
  }

 private:
  std::size_t good_;
  std::size_t sent_ = 0;
  Error err_;
};

// Never ends.
class EndlessSource : public net::BodySource {
 public:
  // Fills the whole buffer on every read and never reports an end, so an upload from it stops only
  // when the transport fails.
  Error read(char* buf, std::size_t size, std::size_t& got) override {
    std::memset(buf, 'e', size);
    got = size;
    return {};
  }
};

class MultipartUpload : public ::testing::Test {
 protected:
  HttpsServer server;
  net::Client client = trustingClient(server);
  Context ctx = Context::background();

  // One upload to `url`, read as a row made for the case that accepts
  // `expected`.
  rows::Outcome upload(const Context& c, const std::string& url, const std::string& token,
                       const std::map<std::string, std::string>* fields, std::string_view fieldName,
                       std::string_view fileName, std::string_view contentType, net::BodySource& source,
                       std::int64_t size, ProgressFunc progress, const std::vector<int>& expected) {
    // The path "%s" takes the whole upload URL as its base. The accepted statuses start empty and
    // are filled from `expected`.
    OperationRow row("Upload", "POST", "%s", {}, {}, Shape::kObject, kChatService);
    // Appends each accepted status in order, which is also the order the request log prints them
    // in.
    for (int status : expected) row.expected.items[row.expected.count++] = status;
    MultipartFile file;
    file.fields = fields;
    file.fieldName = fieldName;
    file.fileName = fileName;
    file.contentType = contentType;
    file.source = &source;
    file.size = size;
    file.progress = std::move(progress);
    rows::Outcome out = doMultipartJSONWithProgress(row, rows::RowCall{c, rows::borrowed(client), url, token, 0, {}},
                                                    file);
    out.row = nullptr;  // the case's row ends here
    return out;
  }
};

TEST_F(MultipartUpload, WireFormProgressAndLog) {
  text::LogCapture capture;
  server.enqueue(reply(201, R"({"id":"f1","size":70000})"));
  // 70000 bytes split by the 32768-byte piece size gives reads of 32768, 32768 and 4464. A '\r'
  // first and a '-' last check that the file bytes are copied unchanged, even where they sit right
  // next to the part's own CRLF and boundary.
  std::string data(70000, 'x');
  data[0] = '\r';
  data[69999] = '-';
  sliceReader src(data);
  // Field "b" has an empty value, so no part is written for it, but the log's field_count still
  // counts it (2).
  std::map<std::string, std::string> fields{{"a", "1"}, {"b", ""}};
  std::mutex mu;
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  auto progress = [&](std::int64_t up, std::int64_t total) {
    std::lock_guard lock(mu);
    calls.emplace_back(up, total);
  };
  std::string url = server.url("/api/v1/drive/files");
  // The file name holds a quote and the content type is empty, so the wire must show the escaped
  // name and the application/octet-stream default.
  auto r = upload(ctx, url, "tok", &fields, "file", "a\"b.bin", "", src, 70000, progress, {201, 200});
  ASSERT_FALSE(r.err) << r.err.message();
  ASSERT_TRUE(r.answered);
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(json::to_json(r.response).value_or(""), R"({"id":"f1","size":70000})");

  // One call per piece, each with the running total: 32768, then 65536, then 70000, each paired
  // with the reported size of 70000.
  std::vector<std::pair<std::int64_t, std::int64_t>> want_calls{{32768, 70000}, {65536, 70000}, {70000, 70000}};
  EXPECT_EQ(calls, want_calls);

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& req = reqs[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.header("Transfer-Encoding"), "chunked");
  // The body is streamed in chunks, so no Content-Length is sent.
  EXPECT_FALSE(req.header("Content-Length").has_value());
  EXPECT_EQ(req.header("Accept"), "application/json");
  EXPECT_EQ(req.header("Authorization"), "Bearer tok");
  std::string b = boundary_of(req);
  // The boundary is 60 lowercase hexadecimal characters.
  ASSERT_EQ(b.size(), 60u);
  EXPECT_EQ(b.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Expected body: field "a", then the file part with its quote backslash-escaped, then the data
  // and the closing boundary. Field "b" is missing because its value is empty.
  std::string want = "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + b +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\\\"b.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" +
                     data + "\r\n--" + b + "--\r\n";
  EXPECT_EQ(req.body, want);

  // The request line logs the accepted statuses, the reported size, the raw (empty) content type
  // and the field count. Response and success lines follow with the status.
  std::vector<std::string> want_log{
      "[drive-share] tessik.doMultipartJSON request endpoint=" + url +
          " expected=[201 200] size=70000 content_type= field_count=2",
      "[drive-share] tessik.doMultipartJSON response endpoint=" + url + " status=201",
      "[drive-share] tessik.doMultipartJSON success endpoint=" + url + " status=201",
  };
  EXPECT_EQ(capture.lines(), want_log);
}

TEST_F(MultipartUpload, EmptySourceAndEscapedNames) {
  server.enqueue(reply(200, "{}"));
  // An empty source with size 0 yields no read with bytes, so progress is never called.
  sliceReader src("");
  std::atomic<int> calls{0};
  std::map<std::string, std::string> fields{{"we\"ird\r\nname\\", "v"}};
  // An empty token leaves out the Authorization header.
  auto r = upload(ctx, server.url("/api/v1/guilds/g/image"), "", &fields, "image", "pic.png", "image/png", src, 0,
                  [&](std::int64_t, std::int64_t) { ++calls; }, {201, 200});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(calls.load(), 0);
  auto req = server.requests().at(0);
  EXPECT_FALSE(req.header("Authorization").has_value());
  std::string b = boundary_of(req);
  // In the field name a quote becomes \", CR and LF become %0D%0A and a backslash is doubled. The
  // file part ends straight after its header block, with no content bytes.
  EXPECT_EQ(req.body, "--" + b + "\r\nContent-Disposition: form-data; name=\"we\\\"ird%0D%0Aname\\\\\"\r\n\r\nv\r\n--" +
                          b + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"pic.png\"\r\n"
                              "Content-Type: image/png\r\n\r\n\r\n--" + b + "--\r\n");
}

TEST_F(MultipartUpload, Statuses) {
  struct Case {
    ScriptedResponse answer;
    std::int64_t status;
    std::string err;
    std::string response;
  } cases[] = {
      {reply(200, R"({"n":12345678901234567890})"), 200, "", R"({"n":12345678901234567890})"},
      {reply(409, R"({"code":"exists"})"), 409, "request failed: status 409", "null"},
      {reply(429, "{}", {{"Retry-After", "30"}}), 429, "request failed: status 429", "null"},
      {reply(204, ""), 204, "", "null"},
      {reply(200, "[1,2]"), 200, "json: cannot decode array into an object", "null"},
  };
  // Each case accepts 201, 200 and 204. 409 and 429 fall outside and give the status error with a
  // null response. The 429's Retry-After never reaches the meta. A 204 with no body answers null.
  // An array for an object row is answered but fails decoding. The large integer survives
  // unchanged.
  for (auto& c : cases) {
    server.enqueue(c.answer);
    sliceReader src("bytes");
    auto r = upload(ctx, server.url("/u"), "", nullptr, "file", "f", "", src, 5, {}, {201, 200, 204});
    ASSERT_TRUE(r.answered) << c.status;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.message(), c.err);
    EXPECT_EQ(retryAfterOf(r), 0);  // never read for uploads
    EXPECT_EQ(json::to_json(r.response).value_or(""), c.response);
  }
}

TEST_F(MultipartUpload, SourceFailureIsWhatTheCallerGets) {
  // The server answers 200 to anything, yet the outcome stays unanswered because the source fails
  // after 40000 of the 80000 reported bytes.
  server.set_handler([](const testing::RecordedRequest&) { return reply(200, "{}"); });
  Error disk("read upload: input/output error");
  FailingSource src(40000, disk);
  text::LogCapture capture;
  auto r = upload(ctx, server.url("/api/v1/attachments"), "", nullptr, "file", "f", "", src, 80000, {}, {201, 200});
  EXPECT_FALSE(r.answered);
  // The caller gets the source's own error, not a transport error wrapping it.
  EXPECT_TRUE(r.err.same(disk)) << r.err.message();
  EXPECT_TRUE(capture.contains("tessik.doMultipartJSON writer failed endpoint=" + server.url("/api/v1/attachments") +
                               " err=read upload: input/output error"));
}

TEST_F(MultipartUpload, TransportFailureEndsTheWriter) {
  auto [cctx, cancelCtx] = with_cancel(ctx);
  auto cancel = cancelCtx;  // captured below: clang 14 cannot capture a structured binding
  EndlessSource src;
  text::LogCapture capture;
  std::atomic<bool> cancelled{false};
  // The size -1 is only reported. The callback cancels the context once, the first time 200000
  // bytes have gone out; exchange stops a second cancel on later calls.
  auto r = upload(
      cctx, server.url("/api/v1/drive/up"), "", nullptr, "file", "f", "", src, -1,
      [&](std::int64_t up, std::int64_t) {
        if (up >= 200000 && !cancelled.exchange(true)) cancel();
      },
      {});
  // Returning at all proves the writer, blocked on the pipe, was released.
  EXPECT_FALSE(r.answered);
  EXPECT_TRUE(r.err);
  EXPECT_TRUE(capture.contains("writer failed endpoint=" + server.url("/api/v1/drive/up") +
                               " err=io: read/write on closed pipe"));
  EXPECT_TRUE(capture.contains("transport failed endpoint="));
}

TEST_F(MultipartUpload, UnbuildableRequestStartsNothing) {
  sliceReader src("x");
  // Each of these URLs fails while the request is being built, so the server must see no request
  // at all.
  for (std::string bad : {"http://[::1", "no-scheme/path", "ftp://host/x"}) {
    auto r = upload(ctx, bad, "", nullptr, "file", "f", "", src, 1, {}, {});
    EXPECT_FALSE(r.answered) << bad;
    EXPECT_TRUE(r.err) << bad;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// The first write blocks until the reader has taken all five bytes, which a 3-byte buffer does in
// two reads (3 and 2). close_read then makes the second write fail with closed_pipe_error instead
// of blocking forever.
TEST(Pipe, WriterWaitsForTheReaderAndFailsWhenItLeaves) {
  auto pipe = std::make_shared<http::Pipe>();
  Error first, second;
  std::thread writer([&] {
    first = pipe->write("hello");
    second = pipe->write("never read");
  });
  char buf[3];
  std::size_t got = 0;
  std::string read;
  while (read.size() < 5) {
    ASSERT_FALSE(pipe->read(buf, sizeof buf, got));
    read.append(buf, got);
  }
  EXPECT_EQ(read, "hello");
  pipe->close_read();
  writer.join();
  EXPECT_FALSE(first);
  EXPECT_TRUE(second.is(http::closed_pipe_error()));
}

TEST(Pipe, ReaderSeesTheEndOrTheWritersError) {
  // close_write with no error is a plain end (empty message); with "boom", the reader gets that
  // error. Either way got is reset from 9 to 0.
  for (Error err : {Error(), Error("boom")}) {
    http::Pipe pipe;
    pipe.close_write(err);
    char buf[4];
    std::size_t got = 9;
    Error r = pipe.read(buf, sizeof buf, got);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(r.message(), err.message());
  }
}

}  // namespace
}  // namespace tv::tessik
