#pragma once
// The session token file: the shared secret between this daemon, the launcher and the page.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "daemon/outcome.hpp"

namespace zorv_mivo::daemon {

// A token worth keeping: at least 32 visible ASCII characters (0x21..0x7E).
bool is_well_formed_token(std::string_view token);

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
Outcome<std::string, StartError> ensure_session_token(const std::string& home);

// While it lives, puts `token` back into <home>/gui-session within `period`
// whenever the file goes missing or stops being a keepable token file. A
// file holding another well-formed token (another daemon's) is left alone.
class TokenKeeper {
 public:
  TokenKeeper(std::string home, std::string token, std::chrono::milliseconds period);
  ~TokenKeeper();
  TokenKeeper(const TokenKeeper&) = delete;
  TokenKeeper& operator=(const TokenKeeper&) = delete;

 private:
  void keep();

  const std::string home_;
  const std::string token_;
  const std::chrono::milliseconds period_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zorv_mivo::daemon
