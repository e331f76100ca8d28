// The plain account request on its own: the device headers of the rows that
// ask for them, and a preset record kept under the keys a reply leaves out.
#include "controllers/Auth/plain_request.h"

#include <gtest/gtest.h>

#include <memory>

#include "controllers/Auth/device.h"
#include "controllers/rows/engine.h"
#include "internal/text/log.h"
#include "tests/support/test_clients.h"

namespace tv::auth {
namespace {

// A page record with a preset default, used to show which values a reply leaves in place.
struct Page {
  std::int64_t Number = 0;
  std::int64_t PerPage = 0;
};

}  // namespace
}  // namespace tv::auth

template <>
struct tv::json::record_traits<tv::auth::Page> {
  using R = tv::auth::Page;
  static constexpr auto fields = std::tuple{field("page", &R::Number), field("per_page", &R::PerPage)};
};

namespace tv::auth {
namespace {

// The row's empty payload, returned on any failure status: a 500 gives {"page":1,"per_page":50}.
json::Value presetPage() { return json::to_value(Page{1, 50}); }
// Decoding starts from the preset, so keys missing from the reply keep it: {"page":3} becomes page
// 3 with per_page 50.
Error decodeOverPreset(const json::Value& reply, json::Value& out) {
  Page page{1, 50};
  if (Error err = json::from_value(reply, page)) return err;
  out = json::to_value(page);
  return {};
}
constexpr PlainPayload kPresetPage{rows::Shape::kObject, {&decodeOverPreset, &presetPage}};

// Asks for device headers (the last argument) and succeeds only on 200.
constexpr OperationRow kWithDevice =
    plainRow("Probe", "GET", "%s/v1/probe", 200, {}, kPresetPage, "probe failed: status %d", nullptr, true);
// A truth-value row without device headers that succeeds only on 204.
constexpr OperationRow kWithoutDevice = plainRow("Probe", "POST", "%s/v1/probe", 204, {}, kTrue, "probe failed: status %d");

TEST(PlainRequest, DeviceHeadersOnlyWhereTheRowAsksAndAPresetPayload) {
  tv::testing::HttpsServer server;
  auto client = std::make_shared<net::Client>(tv::testing::trustingClient(server));
  auto run = [&](const OperationRow& row) {
    // Runs the row against the test server with token "tok" and returns the written envelope JSON.
    return rows::write(rows::run(row, rows::RowCall{Context::background(), client, server.url(""), "tok", 0, {}})).json;
  };

  server.enqueue(tv::testing::reply(200, R"({"page":3})"));
  EXPECT_EQ(run(kWithDevice), R"({"status_code":200,"error":"","response":{"page":3,"per_page":50}})");
  // The last request the server received, checked for the headers the row sent.
  auto r = server.requests().back();
  EXPECT_EQ(r.header("X-Tromvale-Device-ID"), deviceID(deviceName()));
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Authorization"), "Bearer tok");

  text::LogCapture log;
  server.enqueue(tv::testing::reply(500));
  EXPECT_EQ(run(kWithDevice), R"({"status_code":500,"error":"","response":{"page":1,"per_page":50}})");
  // A failure status writes exactly one log line: the row's failure text with the status filled
  // in.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"probe failed: status 500"});

  server.enqueue(tv::testing::reply(204));
  EXPECT_EQ(run(kWithoutDevice), R"({"status_code":204,"error":"","response":true})");
  r = server.requests().back();
  // Without deviceHeaders no device ID is sent, but Content-Type still is.
  EXPECT_FALSE(r.header("X-Tromvale-Device-ID").has_value());
  EXPECT_EQ(r.header("Content-Type"), "application/json");
}

}  // namespace
}  // namespace tv::auth
