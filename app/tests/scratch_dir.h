#pragma once
// A folder of the test's own under the temporary folder, removed with
// everything in it afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace tv::app::testing {

// A folder of its own, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tv-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    dir_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& root() const { return dir_; }
  std::string path(std::string_view name) const { return (std::filesystem::path(dir_) / name).string(); }
  std::string write(std::string_view name, std::string_view bytes) const {
    const std::string p = path(name);
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // A file of `size` bytes that begins with `head` (the rest reads as zeros).
  std::string sized(std::string_view name, std::string_view head, std::size_t size) const {
    const std::string p = write(name, head);
    EXPECT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
    return p;
  }
  std::string folder(std::string_view name) const {
    const std::string p = path(name);
    std::filesystem::create_directory(p);
    return p;
  }
  std::string fifo(std::string_view name) const {
    const std::string p = path(name);
    EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
    return p;
  }

 private:
  std::string dir_;
};

}  // namespace tv::app::testing
