// The settings file on disk through POSIX calls: looked at before it is opened, read within its bound, moved
// aside whole, and replaced atomically.
#include "app/settings/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "app/settings/settings.hpp"

namespace quillmark::app {
namespace {

namespace fs = std::filesystem;

Error system_failure(int error) { return fail(std::system_category().message(error)); }

/// Closes a descriptor when it goes out of scope, or when asked (once).
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  /// Closes the descriptor now; close(2)'s result, 0 when it was closed already.
  int close() {
    const int closed = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return closed;
  }

 private:
  int fd_;
};

/// Runs a system call again while a signal interrupts it (-1 with EINTR); its result otherwise.
template <class Call>
ssize_t retry_interrupted(Call call) {
  for (;;) {
    const ssize_t result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

Error too_large() { return fail("larger than 1 MiB"); }

/// Whether what `info` describes may be read as a settings file.
Result<> readable_kind(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return fail("not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > max_settings_file_bytes) return too_large();
  return {};
}

}  // namespace

Result<std::optional<std::string>> read_settings_bytes(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return system_failure(errno);
  }
  if (auto kind = readable_kind(info); !kind) return kind.error();

  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};  // gone since it was looked at
    return system_failure(errno);
  }
  // What was opened may not be what was looked at.
  if (::fstat(fd.get(), &info) != 0) return system_failure(errno);
  if (auto kind = readable_kind(info); !kind) return kind.error();

  std::string text(max_settings_file_bytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t got = retry_interrupted([&] { return ::read(fd.get(), text.data() + filled, text.size() - filled); });
    if (got < 0) return system_failure(errno);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > max_settings_file_bytes) return too_large();
  text.resize(filled);
  return std::optional<std::string>(std::move(text));
}

namespace {

/// `when` as a UTC time in a file name: 20261216T195012Z.
std::string utc_stamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return std::string(text, length);
}

}  // namespace

Result<fs::path> move_aside(const fs::path& file) {
  const std::string base = file.filename().string() + ".unreadable-" + utc_stamp(std::chrono::system_clock::now());
  for (int attempt = 1; attempt <= 100; ++attempt) {
    const fs::path target = file.parent_path() / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
    if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return system_failure(errno);
    // A file system that cannot rename without replacing: look first, then rename.
    struct stat taken {};
    if (::lstat(target.c_str(), &taken) == 0) continue;
    if (errno != ENOENT) return system_failure(errno);
    if (::rename(file.c_str(), target.c_str()) == 0) return target;
    return system_failure(errno);
  }
  return fail("every name for it beside it is taken");
}

Result<> replace_file(const fs::path& file, std::string_view text) {
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));  // created 0600 (or narrower, by umask)
  if (fd.get() < 0) return system_failure(errno);
  const auto give_up = [&](int error) {
    fd.close();
    ::unlink(temp.c_str());
    return system_failure(error);
  };

  // Exactly 0600, whatever the umask narrowed it to.
  if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) return give_up(errno);
  // Write every byte.
  while (!text.empty()) {
    const ssize_t written = retry_interrupted([&] { return ::write(fd.get(), text.data(), text.size()); });
    if (written < 0) return give_up(errno);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // Flush to disk before the rename makes the new text visible.
  if (::fsync(fd.get()) != 0) return give_up(errno);
  if (fd.close() != 0) return give_up(errno);
  if (::rename(temp.c_str(), file.c_str()) != 0) return give_up(errno);
  // Make the rename itself durable; the new file is already in place, so a failure here is not reported.
  const fs::path dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  if (const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return {};
}

}  // namespace quillmark::app
