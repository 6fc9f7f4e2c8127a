#include "daemon/token_file.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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

// Waiting for the home's lock at start, or only trying it.
enum class LockWait { until_held, never };

// An exclusive lock on the home directory, held for its lifetime.
class HomeLock {
 public:
  HomeLock(const std::string& home, LockWait wait)
      : fd_(open(home_dir(home).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    const int operation = wait == LockWait::never ? LOCK_EX | LOCK_NB : LOCK_EX;
    while (fd_ && flock(fd_.get(), operation) != 0) {
      if (errno != EINTR) fd_ = Descriptor();
    }
  }
  bool held() const { return static_cast<bool>(fd_); }

 private:
  Descriptor fd_;  // closing it releases the lock
};

// A token file as found: its descriptor and the token it holds.
struct FoundToken {
  Descriptor file;
  std::string token;
};

// The token of an existing file we may keep: ours, 0600, regular, not a link.
// Opened without blocking, so a FIFO in its place cannot hold the daemon up.
std::optional<FoundToken> keepable_token(const std::string& path) {
  Descriptor fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st {};
  std::string content;
  if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0600 &&
      st.st_size <= 4096) {
    content.resize(static_cast<std::size_t>(st.st_size));
    if (read(fd.get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) content.clear();
  }
  const auto token = trim_ascii_space(content);
  if (!is_well_formed_token(token)) return std::nullopt;
  return FoundToken{std::move(fd), std::string(token)};
}

// The shared lock that marks a token file as a live daemon's. Only tried: a
// process holding the file exclusively must not hold the daemon up.
bool mark_live(const Descriptor& file) { return flock(file.get(), LOCK_SH | LOCK_NB) == 0; }

// Another process holds a lock on the file: a live daemon's mark.
bool marked_by_another(const Descriptor& file) {
  return flock(file.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

bool same_file(const Descriptor& a, const Descriptor& b) {
  struct stat sa {};
  struct stat sb {};
  return a && b && fstat(a.get(), &sa) == 0 && fstat(b.get(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Writes beside the target and renames over it, so readers see the old or the
// new token, never half. Gives the new file, marked live before it is seen.
// Flushed to disk only once in place: a probe right after a deletion should
// not wait for the disk.
Outcome<Descriptor, StartError> write_token(const std::string& home, const std::string& token) {
  const auto path = session_file_path(home);
  std::string temp = path + ".XXXXXX";
  Descriptor fd(mkstemp(temp.data()));  // creates with mode 0600
  if (!fd) return zorv::unexpected(os_error("cannot create", temp));
  const bool written = fchmod(fd.get(), 0600) == 0 &&
                       write(fd.get(), token.data(), token.size()) == static_cast<ssize_t>(token.size()) &&
                       mark_live(fd);
  if (!written || rename(temp.c_str(), path.c_str()) != 0) {
    auto error = os_error("cannot write", path);
    unlink(temp.c_str());
    return zorv::unexpected(error);
  }
  if (fsync(fd.get()) != 0) return zorv::unexpected(os_error("cannot write", path));
  return fd;
}

// How soon a keeper tries again when the home's lock is taken or a write failed.
constexpr std::chrono::milliseconds RETRY_PAUSE{50};

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) close(fd_);
}

bool is_well_formed_token(std::string_view token) {
  return token.size() >= MIN_TOKEN_LENGTH &&
         std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

Outcome<SessionToken, StartError> ensure_session_token(const std::string& home) {
  if (auto secured = secure_home(home); !secured) return zorv::unexpected(secured.error());
  const HomeLock lock(home, LockWait::until_held);
  if (!lock.held()) return zorv::unexpected(os_error("cannot lock session home", home_dir(home)));
  if (auto kept = keepable_token(session_file_path(home))) {
    // Unmarked for now when someone holds it exclusively; the keeper marks it.
    return SessionToken{std::move(kept->token), mark_live(kept->file) ? std::move(kept->file) : Descriptor()};
  }
  auto token = random_hex(RANDOM_BYTES);
  if (!token) return zorv::unexpected(StartError{1, std::string("cannot read random bytes: ") + std::strerror(errno)});
  auto written = write_token(home, *token);
  if (!written) return zorv::unexpected(written.error());
  return SessionToken{*std::move(token), *std::move(written)};
}

// Changes in the home that may concern the token file, the home's own
// removal included.
class TokenKeeper::Watch {
 public:
  Watch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  int fd() const { return fd_.get(); }

  // Watches `dir` unless it is watched already; nothing when it cannot be.
  void ensure(const std::string& dir) {
    if (fd_ && watch_ < 0) watch_ = inotify_add_watch(fd_.get(), dir.c_str(), EVENTS);
  }

  // Reads the events that have come; a home removed or moved away is
  // watched no more, so the next ensure() watches the one made in its place.
  void drain() {
    alignas(inotify_event) char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd_.get(), buffer, sizeof buffer)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->wd == watch_ && (event->mask & IN_MOVE_SELF) != 0) inotify_rm_watch(fd_.get(), watch_);
        if (event->wd == watch_ && (event->mask & (IN_IGNORED | IN_MOVE_SELF)) != 0) watch_ = -1;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  // Not opens, reads or locks: the keeper's own look at the file makes none.
  static constexpr std::uint32_t EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                          IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  Descriptor fd_;
  int watch_ = -1;
};

TokenKeeper::TokenKeeper(std::string home, SessionToken token, std::chrono::milliseconds period)
    : home_(std::move(home)),
      path_(session_file_path(home_)),
      token_(std::move(token.value)),
      period_(period),
      file_(std::move(token.file)),
      wake_(eventfd(0, EFD_CLOEXEC)),
      thread_([this] { keep(); }) {}

TokenKeeper::~TokenKeeper() {
  stopping_ = true;
  // Without the eventfd the keeper sees stopping_ within RETRY_PAUSE.
  const std::uint64_t one = 1;
  while (wake_ && write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  thread_.join();
}

TokenKeeper::Check TokenKeeper::check_file() {
  auto found = keepable_token(path_);
  if (!found) return Check::write;
  const bool marked = same_file(found->file, file_);
  if (found->token != token_) {
    // Ours spoilt in place, or a token no live daemon accepts.
    return !marked && marked_by_another(found->file) ? Check::fine : Check::write;
  }
  if (marked) return Check::fine;
  if (!mark_live(found->file)) return Check::retry;
  file_ = std::move(found->file);
  return Check::fine;
}

bool TokenKeeper::settle(Watch& watch) {
  watch.ensure(home_dir(home_));
  if (const auto check = check_file(); check != Check::write) return check == Check::fine;
  if (!secure_home(home_)) return false;  // re-creates a removed home
  watch.ensure(home_dir(home_));
  const HomeLock lock(home_, LockWait::never);
  if (!lock.held()) return false;
  // Another daemon of this token may have put it back meanwhile.
  if (const auto check = check_file(); check != Check::write) return check == Check::fine;
  auto written = write_token(home_, token_);
  if (!written) return false;
  file_ = *std::move(written);
  return true;
}

void TokenKeeper::keep() {
  Watch watch;
  while (!stopping_) {
    auto pause = settle(watch) ? period_ : std::min(period_, RETRY_PAUSE);
    if (!wake_) pause = std::min(pause, RETRY_PAUSE);
    pollfd ready[] = {{wake_.get(), POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    if (poll(ready, 2, static_cast<int>(pause.count())) > 0 && (ready[1].revents & POLLIN) != 0) watch.drain();
  }
}

}  // namespace zorv_mivo::daemon
