/*
 * Runs each file-store test in a fresh temporary folder. They cover persistence across instances,
 * file modes, escaping of awkward characters, skipping of damaged lines, refusal of symlinks and
 * oversized files, and writers in several forked processes. The last test checks the memory
 * store's failure injection.
 */
#include "platform/system/key_value_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace tv::platform {
namespace {

namespace fs = std::filesystem;

class FileKeyValueStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place. file_ lies two folders down that do not exist yet, so
    // the store must create them itself.
    char tmpl[] = "/tmp/tv-kv-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    file_ = root_ / "config" / "Tromvale" / "settings";
  }
  void TearDown() override { fs::remove_all(root_); }
  // Permission bits only, taken from lstat so that a symlink is reported as itself.
  static unsigned mode(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  std::string raw() {
    std::ifstream in(file_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path root_, file_;
};

// Contains backslashes, so it also exercises escaping of keys.
const char* kActivatorKey = "Software\\Classes\\AppUserModelId\\Tromvale\\CustomActivator";

TEST_F(FileKeyValueStoreTest, PersistsAcrossInstancesInAPrivateFile) {
  {
    auto store = make_file_key_value_store(file_);
    EXPECT_TRUE(store->read(kActivatorKey).error.is(key_not_found()));
    ASSERT_FALSE(store->write(kActivatorKey, "{6f1c0f3e-0000-4000-8000-000000000001}"));
    ASSERT_FALSE(store->write("other", "1"));
  }
  auto again = make_file_key_value_store(file_);
  auto got = again->read(kActivatorKey);
  ASSERT_FALSE(got.error) << got.error.message();
  EXPECT_EQ(got.value, "{6f1c0f3e-0000-4000-8000-000000000001}");
  EXPECT_EQ(mode(file_), 0600u);
  EXPECT_EQ(mode(file_.parent_path()), 0700u);

  ASSERT_FALSE(again->remove("other"));
  // Removing the same key a second time reports key_not_found.
  EXPECT_TRUE(again->remove("other").is(key_not_found()));
  // Fresh instances confirm the removal reached the file.
  EXPECT_TRUE(make_file_key_value_store(file_)->read("other").error.is(key_not_found()));
  EXPECT_EQ(make_file_key_value_store(file_)->read(kActivatorKey).value, got.value);
}

TEST_F(FileKeyValueStoreTest, KeysAndValuesSurviveAnyCharacters) {
  auto store = make_file_key_value_store(file_);
  // The cases cover a raw tab, raw newlines, backslashes, an empty value and multibyte UTF-8
  // bytes. "\\t is not a tab" checks that a literal backslash and t survive as two characters.
  const std::pair<std::string, std::string> cases[] = {
      {"tab\tkey", "tab\tvalue"},
      {"line\nkey", "two\nlines\r\n"},
      {"back\\slash\\", "\\t is not a tab"},
      {"empty value", ""},
      {"caf\xc3\xa9", "\xe2\x80\xa2"},
  };
  for (const auto& [k, v] : cases) ASSERT_FALSE(store->write(k, v)) << k;
  auto fresh = make_file_key_value_store(file_);
  for (const auto& [k, v] : cases) {
    SCOPED_TRACE(k);
    auto got = fresh->read(k);
    ASSERT_FALSE(got.error);
    EXPECT_EQ(got.value, v);
  }
  // An empty key must be refused, so the returned error is set.
  EXPECT_TRUE(store->write("", "x"));
}

TEST_F(FileKeyValueStoreTest, DamagedLinesAreSkippedAndTheRestKept) {
  fs::create_directories(file_.parent_path());
  // Two good lines plus three damaged ones: a line with no tab, one with an unknown \q escape and
  // one with an empty key. The last line has no trailing newline.
  std::ofstream(file_) << "good\tvalue\nno tab here\nbad\\qescape\tx\n\tempty key\nlast\tone";
  auto store = make_file_key_value_store(file_);
  EXPECT_EQ(store->read("good").value, "value");
  EXPECT_EQ(store->read("last").value, "one");
  ASSERT_FALSE(store->write("new", "v"));
  // The save rewrites only the good lines, sorted by key, each ending in a newline.
  EXPECT_EQ(raw(), "good\tvalue\nlast\tone\nnew\tv\n");
}

TEST_F(FileKeyValueStoreTest, RefusesLinksAndOversizedFiles) {
  fs::create_directories(file_.parent_path());
  fs::path elsewhere = root_ / "elsewhere";
  std::ofstream(elsewhere) << "k\tv\n";
  // The symlink points at a valid file. O_NOFOLLOW must make read fail with an error other than
  // key_not_found.
  fs::create_symlink(elsewhere, file_);
  auto store = make_file_key_value_store(file_);
  EXPECT_TRUE(store->read("k").error);
  EXPECT_FALSE(store->read("k").error.is(key_not_found()));

  fs::remove(file_);
  // One byte over the limit.
  std::ofstream(file_) << std::string(kMaxKeyValueFileBytes + 1, 'x');
  EXPECT_TRUE(store->read("k").error);
  // Fails because update loads before saving, so the oversized file is left untouched.
  EXPECT_TRUE(store->write("k", "v"));
  EXPECT_EQ(fs::file_size(file_), kMaxKeyValueFileBytes + 1);  // not replaced by a guess
}

// Three children each write 30 distinct keys through their own store. With the flock around load,
// change and save, all 90 keys must be present afterwards.
TEST_F(FileKeyValueStoreTest, WritersInSeveralProcessesLoseNothing) {
  constexpr int kProcs = 3, kKeys = 30;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto store = make_file_key_value_store(file_);
      for (int k = 0; k < kKeys; ++k) {
        // _exit avoids running the parent's test teardown in the child; exit status 1 reports a
        // failed write.
        if (store->write("p" + std::to_string(p) + "k" + std::to_string(k), "v")) _exit(1);
      }
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto store = make_file_key_value_store(file_);
  for (int p = 0; p < kProcs; ++p) {
    for (int k = 0; k < kKeys; ++k) {
      EXPECT_FALSE(store->read("p" + std::to_string(p) + "k" + std::to_string(k)).error) << p << " " << k;
    }
  }
}

TEST(MemoryKeyValueStore, FailuresCanBeInjected) {
  MemoryKeyValueStore store;
  Error denied("access denied");
  ASSERT_FALSE(store.write("k", "v"));
  store.fail(MemoryKeyValueStore::Op::write, denied);
  EXPECT_TRUE(store.write("k", "w").is(denied));
  store.fail(MemoryKeyValueStore::Op::read, denied);
  EXPECT_TRUE(store.read("k").error.is(denied));
  store.fail(MemoryKeyValueStore::Op::read, Error());
  EXPECT_EQ(store.read("k").value, "v");
  // Remove has no injected failure, so an absent key reports key_not_found.
  EXPECT_TRUE(store.remove("x").is(key_not_found()));
  // The injected write failure left only the first write in the map.
  EXPECT_EQ(store.contents().size(), 1u);
}

}  // namespace
}  // namespace tv::platform
