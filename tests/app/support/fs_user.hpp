#pragma once
// File modes that hold in tests run as root (as CI runs them): root passes every mode check, so a test that
// needs "unreadable" to mean unreadable acts, on the threads that touch the files, as an ordinary user.
// setfsuid is per thread, and a non-zero file-system uid drops CAP_DAC_OVERRIDE and its kin for that thread.
// Run as an ordinary user, the tests meet modes already and nothing is switched.

#include <sys/fsuid.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace quillmark::test {

/// The file-system user root's tests act as ("nobody").
inline constexpr uid_t test_user = 65534;

/// Whether the tests switch their file-system user (only root can, and only root needs to).
inline bool switches_fs_user() { return ::geteuid() == 0; }

/// Sets the calling thread's file-system user to `test_user` (true) or back to the process's (false);
/// nothing when the tests do not switch. Returns the thread's file-system user afterwards.
inline uid_t act_as_test_user(bool on) {
  if (switches_fs_user()) ::setfsuid(on ? test_user : ::geteuid());
  return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));  // -1 changes nothing and reports the current
}

/// Makes `path` the test user's, so the test user can create and rename files in it. Nothing when not switching.
inline void give_to_test_user(const std::filesystem::path& path) {
  if (switches_fs_user() && ::chown(path.c_str(), test_user, static_cast<gid_t>(-1)) != 0) {
    throw std::system_error(errno, std::system_category(), "chown " + path.string());
  }
}

/// The calling thread acts as the test user while this lives.
class ActingAsTestUser {
 public:
  ActingAsTestUser() { act_as_test_user(true); }
  ~ActingAsTestUser() { act_as_test_user(false); }
  ActingAsTestUser(const ActingAsTestUser&) = delete;
  ActingAsTestUser& operator=(const ActingAsTestUser&) = delete;
};

/// Gives the owner back read and write (and search, for folders) on `root` and everything under it, so a
/// test can read what it made unreadable. Run as the owner or as root.
inline void make_readable(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code error;
  const auto status = fs::symlink_status(root, error);
  if (error) return;
  if (fs::is_directory(status)) {
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
    for (const auto& entry : fs::directory_iterator(root, error)) make_readable(entry.path());
  } else if (fs::is_regular_file(status)) {
    fs::permissions(root, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, error);
  }
}

}  // namespace quillmark::test
