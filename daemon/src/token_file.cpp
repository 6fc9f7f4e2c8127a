#include "daemon/token_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "common/session.hpp"
#include "daemon/random_hex.hpp"

namespace zorv_mivo::daemon {
namespace {

constexpr std::size_t MIN_TOKEN_LENGTH = 32;
constexpr std::size_t RANDOM_BYTES = 32;

StartError os_error(const std::string& what, const std::string& path) {
  return {1, what + " " + path + ": " + std::strerror(errno)};
}

// The directory a session home names: empty stands for the working directory.
std::string home_dir(const std::string& home) { return home.empty() ? "." : home; }

std::string_view trim_ascii_space(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Creates the directory and any missing parents; new ones get mode 0700.
bool make_private_dirs(const std::string& path) {
  if (path.empty()) return true;  // the working directory
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const auto slash = path.find_last_of('/', path.size() - 1);
  if (slash != std::string::npos && slash > 0 && !make_private_dirs(path.substr(0, slash))) return false;
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// The home must be ours, and nobody else may write into it (and swap the token).
Outcome<void, StartError> secure_home(const std::string& home) {
  if (!make_private_dirs(home)) return zorv::unexpected(os_error("cannot create session home", home));
  const std::string dir = home_dir(home);
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return zorv::unexpected(os_error("cannot inspect session home", dir));
  if (st.st_uid != geteuid()) {
    return zorv::unexpected(StartError{1, "session home " + dir + " belongs to another user (uid " +
                                              std::to_string(st.st_uid) +
                                              "); set MIVO_GUI_HOME to a directory of your own"});
  }
  if ((st.st_mode & 022) != 0 && chmod(dir.c_str(), 0700) != 0) {
    return zorv::unexpected(os_error("cannot make private", dir));
  }
  return {};
}

// An exclusive lock on the home directory, held for its lifetime.
class HomeLock {
 public:
  explicit HomeLock(const std::string& home) : fd_(open(home_dir(home).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~HomeLock() {
    if (fd_ >= 0) close(fd_);  // also releases the lock
  }
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The token of an existing file we may keep: ours, 0600, regular, not a link.
// Opened without blocking, so a FIFO in its place cannot hold the daemon up.
std::optional<std::string> keepable_token(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string content;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0600 &&
      st.st_size <= 4096) {
    content.resize(static_cast<std::size_t>(st.st_size));
    if (read(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) content.clear();
  }
  close(fd);
  const auto token = trim_ascii_space(content);
  if (!is_well_formed_token(token)) return std::nullopt;
  return std::string(token);
}

// Writes beside the target and renames over it, so readers see the old or the new token, never half.
Outcome<void, StartError> write_token(const std::string& home, const std::string& token) {
  const auto path = session_file_path(home);
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());  // creates with mode 0600
  if (fd < 0) return zorv::unexpected(os_error("cannot create", temp));
  const bool written = fchmod(fd, 0600) == 0 &&
                       write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size()) && fsync(fd) == 0;
  const int saved = errno;
  close(fd);
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    errno = written ? errno : saved;
    auto error = os_error("cannot write", path);
    unlink(temp.c_str());
    return zorv::unexpected(error);
  }
  return {};
}

}  // namespace

bool is_well_formed_token(std::string_view token) {
  return token.size() >= MIN_TOKEN_LENGTH &&
         std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

Outcome<std::string, StartError> ensure_session_token(const std::string& home) {
  if (auto secured = secure_home(home); !secured) return zorv::unexpected(secured.error());
  const HomeLock lock(home);
  if (!lock.held()) return zorv::unexpected(os_error("cannot lock session home", home_dir(home)));
  if (auto kept = keepable_token(session_file_path(home))) return *std::move(kept);
  auto token = random_hex(RANDOM_BYTES);
  if (!token) return zorv::unexpected(StartError{1, std::string("cannot read random bytes: ") + std::strerror(errno)});
  if (auto written = write_token(home, *token); !written) return zorv::unexpected(written.error());
  return *std::move(token);
}

TokenKeeper::TokenKeeper(std::string home, std::string token, std::chrono::milliseconds period)
    : home_(std::move(home)), token_(std::move(token)), period_(period), thread_([this] { keep(); }) {}

TokenKeeper::~TokenKeeper() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TokenKeeper::keep() {
  const auto path = session_file_path(home_);
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, period_, [this] { return stopping_; })) {
    if (keepable_token(path)) continue;
    const HomeLock home_lock(home_);
    if (home_lock.held() && !keepable_token(path)) write_token(home_, token_);  // a failure is retried next period
  }
}

}  // namespace zorv_mivo::daemon
