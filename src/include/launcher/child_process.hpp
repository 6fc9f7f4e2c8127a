#pragma once
// A child process started in a session of its own, with no arguments, null
// standard streams and the default SIGPIPE handling; watched without
// blocking, killed and reaped on failure, or let go.
#include <sys/types.h>

#include <optional>
#include <string>

#include "launcher/outcome.hpp"

namespace zorv_mivo {

class ChildProcess {
 public:
  // `program` holding a "/" names a file; a bare name is looked up on PATH.
  // The failure message is the system's description of the error.
  static Outcome<ChildProcess> spawn(const std::string& program);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  // A child neither released nor reaped is killed and reaped here.
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // Nothing while it runs; the description of its exit status once it has
  // ended; a failure when the system cannot tell.
  Outcome<std::optional<std::string>> try_wait();

  // SIGKILL unless its end was already seen, then wait for it; errors of
  // either are of no use to the caller and are dropped.
  void kill_and_reap();

  // Lets the child run on; returns its id.
  pid_t release();

 private:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool ended_ = false;  // reaped already
  bool released_ = false;
};

// "exit status: N" or "signal: N (NAME)".
std::string describe_wait_status(int status);

}  // namespace zorv_mivo
