#pragma once
// What the journal's tests share: a folder of their own under the test program's scratch folder, gone with the test.

#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "tests/support/support.hpp"

namespace quillmark::test {

/// A new empty folder under `scratch_dir()`, removed with everything in it when this goes.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = scratch_dir() / ("journal-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quillmark::test
