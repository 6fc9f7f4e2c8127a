#include "launcher/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace zorv_mivo {
namespace {

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Null device on all three streams and no other descriptor (the daemon
  // outlives the launcher and must not hold its caller's pipes open);
  // SIGPIPE back at its default, since the launcher itself ignores it; a
  // session of its own, so the hang-up of the terminal the launcher was
  // started from does not reach it.
  int prepare() {
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      const int mode = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (int error = posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", mode, 0)) return error;
    }
    if (int error = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) return error;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int error = posix_spawnattr_setsigdefault(&attributes_, &defaults)) return error;
    return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

std::string describe_wait_status(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = sigabbrev_np(signal);
    return "signal: " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : std::string());
  }
  return "wait status: " + std::to_string(status);
}

Outcome<ChildProcess> ChildProcess::spawn(const std::string& program) {
  SpawnSetup setup;
  if (int error = setup.prepare()) return zorv::unexpected(Failure{std::strerror(error)});
  std::string argv0 = program;
  char* argv[] = {argv0.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp takes a name with a "/" as a path and searches PATH otherwise.
  if (int error = posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attributes(), argv, environ)) {
    return zorv::unexpected(Failure{std::strerror(error)});
  }
  return ChildProcess(pid);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), ended_(other.ended_), released_(other.released_) {
  other.released_ = true;  // the moved-from handle owns nothing
}

ChildProcess::~ChildProcess() {
  if (!released_) kill_and_reap();
}

Outcome<std::optional<std::string>> ChildProcess::try_wait() {
  int status = 0;
  const pid_t waited = waitpid(pid_, &status, WNOHANG);
  if (waited < 0) return zorv::unexpected(Failure{std::strerror(errno)});
  if (waited == 0) return std::optional<std::string>();
  ended_ = true;
  return std::optional<std::string>(describe_wait_status(status));
}

void ChildProcess::kill_and_reap() {
  released_ = true;
  if (ended_) return;  // its id may already belong to another process
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
}

pid_t ChildProcess::release() {
  released_ = true;
  return pid_;
}

}  // namespace zorv_mivo
