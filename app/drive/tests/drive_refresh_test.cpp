// When the drive images of direct messages are refreshed: after a delete
// that succeeded, once, and never after anything else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/drive/tests/drive_area_fixture.h"
#include "tests/support/test_clients.h"

namespace tv::app {
namespace {

using tv::testing::reply;
using tv::testing::ScriptedResponse;

// Adds nothing to the drive-area fixture; the tests below use its server, its callDrive helper and
// its refreshes counter.
class DriveRefresh : public testing::DriveAreaFixture {};

TEST_F(DriveRefresh, OnlySuccessfulDeletesRefreshTheDriveImages) {
  // One row per call: op names the drive call, args are its JSON-encoded arguments, answer is the
  // one reply the server gives, and refreshes is how many refreshes that call must cause. What
  // counts as success depends on the call: a 204 refreshes after DriveDeleteFile but not after
  // DriveDeleteFileMode, and a body of true refreshes after GuildDriveDeleteFolder but not after
  // DriveDeleteFolder.
  struct Case {
    const char* op;
    std::vector<std::string> args;
    ScriptedResponse answer;
    int refreshes;
  } cases[] = {
      // Deletes, on an accepted status.
      {"DriveDeleteFile", {R"("f1")"}, reply(204), 1},
      {"DriveDeleteFile", {R"("f1")"}, reply(200, "{}"), 1},
      {"DriveDeleteFileMode", {R"("f1")", R"("")"}, reply(200, "{}"), 1},
      {"DriveHardDeleteFile", {R"("f1")"}, reply(204), 1},
      {"DriveDeleteFolder", {R"("d1")"}, reply(204), 1},
      {"DriveDeleteFolderMode", {R"("d1")", R"("trash")"}, reply(204), 1},
      {"DriveHardDeleteFolder", {R"("d1")"}, reply(200, "{}"), 1},
      {"GuildDriveDeleteFolder", {R"("g1")", R"("d1")"}, reply(200, "true"), 1},
      {"GuildDriveDeleteFolderMode", {R"("g1")", R"("d1")", R"("")"}, reply(204), 1},
      {"GuildDriveHardDeleteFolder", {R"("g1")", R"("d1")"}, reply(204), 1},
      {"GuildDriveDeleteFile", {R"("g1")", R"("f1")"}, reply(204), 1},
      {"GuildDriveDeleteFileMode", {R"("g1")", R"("f1")", R"("")"}, reply(200, "{}"), 1},
      {"GuildDriveHardDeleteFile", {R"("g1")", R"("f1")"}, reply(200, "{}"), 1},
      // Deletes that failed: a refused status, a body of the wrong kind, a
      // refused argument.
      {"DriveHardDeleteFile", {R"("f1")"}, reply(404), 0},
      {"DriveDeleteFileMode", {R"("f1")", R"("")"}, reply(204), 0},
      {"DriveDeleteFolder", {R"("d1")"}, reply(200, "true"), 0},
      {"GuildDriveDeleteFolder", {R"("g1")", R"("d1")"}, reply(200, "{}"), 0},
      {"DriveDeleteFile", {R"("f1")"}, reply(200, "[1]"), 0},
      // Bulk actions: only the exact action "delete" in either scope.
      {"DriveBulkAction", {R"(" GUILD ")", R"("g1")", R"({"action":"delete"})"}, reply(200, "{}"), 1},
      {"DriveBulkAction", {R"("")", R"("")", R"({"action":"delete","ids":["a"]})"}, reply(200, "{}"), 1},
      {"DriveBulkAction", {R"("")", R"("")", R"({"action":"Delete"})"}, reply(200, "{}"), 0},
      {"DriveBulkAction", {R"("")", R"("")", R"({"action":" delete"})"}, reply(200, "{}"), 0},
      {"DriveBulkAction", {R"("")", R"("")", R"({"action":"move"})"}, reply(200, "{}"), 0},
      {"DriveBulkAction", {R"("")", R"("")", "null"}, reply(200, "{}"), 0},
      {"DriveBulkAction", {R"("")", R"("")", R"({"action":"delete"})"}, reply(500), 0},
      {"DriveBulkAction", {R"("")", R"("")", R"({"action":"delete"})"}, reply(204), 0},
      // Never: restores, public-link deletes, revocations, moves, updates.
      {"DriveRestoreFile", {R"("f1")"}, reply(200, "{}"), 0},
      {"DriveRestoreFolder", {R"("d1")"}, reply(200, "{}"), 0},
      {"GuildDriveRestoreFile", {R"("g1")", R"("f1")"}, reply(200, "{}"), 0},
      {"GuildDriveRestoreFolder", {R"("g1")", R"("d1")"}, reply(200, "{}"), 0},
      {"DriveDeleteFilePublicLink", {R"("f1")"}, reply(204), 0},
      {"GuildDriveDeleteFolderPublicLink", {R"("g1")", R"("d1")"}, reply(204), 0},
      {"DriveDeletePublicLink", {R"("")", R"("")", R"("file")", R"("f1")"}, reply(204), 0},
      {"DriveRevokeFileShare", {R"("f1")", R"("12")"}, reply(204), 0},
      {"DriveRevokeFolderShare", {R"("d1")", R"("12")"}, reply(204), 0},
      {"GuildDriveRevokeACL", {R"("g1")", R"("file")", R"("f1")", "7"}, reply(204), 0},
      {"DriveMoveFile", {R"("f1")", "{}"}, reply(200, "{}"), 0},
      {"DriveUpdateFile", {R"("f1")", "{}"}, reply(200, "{}"), 0},
      {"DriveTrash", {"null"}, reply(200, "[]"), 0},
  };
  for (auto& c : cases) {
    // The same op appears in several rows, so the trace adds its last argument and the scripted
    // status and body, e.g. DriveBulkAction {"action":"Delete"} -> 200 {}, to tell a failing row
    // apart.
    SCOPED_TRACE(std::string(c.op) + " " + c.args.back() + " -> " + std::to_string(c.answer.status) + " " +
                 c.answer.body);
    // Both counters are read per row and compared as differences, because earlier rows have
    // already moved them.
    const int before = refreshes.load();
    const std::size_t sent = server.request_count();
    server.enqueue(c.answer);
    // ok holds even for the rows that must not refresh, so a failed delete shows here only in the
    // refresh count.
    ASSERT_TRUE(callDrive(c.op, c.args).ok);
    EXPECT_EQ(refreshes.load() - before, c.refreshes);
    // Exactly one request per row: calls that never refresh still reach the server and none is
    // repeated, so each enqueued answer is used by its own row.
    EXPECT_EQ(server.request_count(), sent + 1);
  }
  // Refused before anything is sent.
  const int before = refreshes.load();
  // A guild ID of .. is turned down before a request is made, so no answer is queued and the
  // counter must stay where it was.
  ASSERT_TRUE(callDrive("GuildDriveDeleteFile", {R"("..")", R"("f1")"}).ok);
  EXPECT_EQ(refreshes.load(), before);
}

// A delete that got no reply at all refreshes nothing and answers null.
TEST_F(DriveRefresh, NoReplyNoRefresh) {
  ScriptedResponse dropped;
  dropped.drop_without_answer = true;
  // The dropped answer is queued twice, so a repeated request would also meet silence rather than
  // an empty queue.
  server.enqueue(dropped);
  server.enqueue(dropped);
  EXPECT_EQ(callDrive("DriveHardDeleteFolder", {R"("d1")"}).value, "null");
  // Compared with zero rather than a reading taken before, since this test makes no other call
  // that could refresh.
  EXPECT_EQ(refreshes.load(), 0);
}

}  // namespace
}  // namespace tv::app
