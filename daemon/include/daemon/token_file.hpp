#pragma once
// The session token file: the shared secret between this daemon, the launcher and the page.
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "daemon/outcome.hpp"

namespace zorv_mivo::daemon {

// A token worth keeping: at least 32 visible ASCII characters (0x21..0x7E).
bool is_well_formed_token(std::string_view token);

// An open file descriptor, closed with its owner.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The token a daemon accepts, and the token file holding it opened with a
// shared lock. While the daemon lives the lock tells other daemons of the
// same home that the file's token is a live daemon's.
struct SessionToken {
  std::string value;
  Descriptor file;
};

// Makes sure <home>/gui-session holds the token this daemon will accept and
// returns it. The home is created with mode 0700; an existing one of this
// user that others may write to is tightened to 0700; one of another user
// is refused. Under an exclusive lock on the home, so daemons started side
// by side agree on one token: an existing file is kept when it is a regular
// file of this user with mode 0600 holding a well-formed token (white space
// at either end ignored), so a restarted daemon keeps open windows working.
// Otherwise (missing, malformed, a link, a FIFO or any other non-regular
// file, never opened blocking) a fresh 256-bit random token is written
// atomically with mode 0600.
Outcome<SessionToken, StartError> ensure_session_token(const std::string& home);

// While it lives, keeps <home>/gui-session holding this daemon's token. It
// watches the home with inotify (and looks every `period` as well, or only,
// where inotify is unavailable) and re-creates the home (0700) and the file
// when they go, are spoilt or hold another token. It never takes a token
// over, and leaves alone only a file whose token is another live daemon's,
// which a daemon started on this home while the file was missing may have
// written. The home's lock is only ever tried, never waited for, so the
// keeper stops at once whatever other processes hold.
class TokenKeeper {
 public:
  TokenKeeper(std::string home, SessionToken token, std::chrono::milliseconds period);
  ~TokenKeeper();
  TokenKeeper(const TokenKeeper&) = delete;
  TokenKeeper& operator=(const TokenKeeper&) = delete;

 private:
  class Watch;
  enum class Check { fine, write, retry };
  // Whether the file needs writing; marks it live once it holds our token.
  Check check_file();
  // Brings the file to our token; false when it must be tried again soon.
  bool settle(Watch& watch);
  void keep();

  const std::string home_;
  const std::string path_;
  const std::string token_;
  const std::chrono::milliseconds period_;
  Descriptor file_;  // the token file this daemon has marked as live; only the keeping thread uses it
  Descriptor wake_;  // an eventfd written when the keeper is to stop
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
};

}  // namespace zorv_mivo::daemon
