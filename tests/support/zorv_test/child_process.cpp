/*
 * Starts child programs with posix_spawnp and either hands back a Child that tracks the pid, or,
 * in run, drives the child to its end while collecting both output pipes. SpawnArgs copies argv
 * and the environment entries into owned strings and builds the null-terminated pointer arrays
 * that the spawn call takes. The file actions prepared before each spawn decide where stdout and
 * stderr go. exit_status folds a wait status into the single int that Child::wait_exit and run
 * both report. drain reads the two pipes together, so a child that fills one of them is never left
 * blocked.
 */
#include "zorv_test/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace zorv_test {
namespace {

// The pieces posix_spawnp takes, kept alive for the call.
class SpawnArgs {
 public:
  // The pointer arrays point into argv_ and env_, so those vectors must stay unchanged once these
  // loops have run. Each array ends in the nullptr that posix_spawnp needs to find its end.
  SpawnArgs(const std::vector<std::string>& argv, const Environment& env) : argv_(argv), env_(env.entries()) {
    for (auto& a : argv_) argv_p_.push_back(a.data());
    argv_p_.push_back(nullptr);
    for (auto& e : env_) env_p_.push_back(e.data());
    env_p_.push_back(nullptr);
  }
  pid_t spawn(const posix_spawn_file_actions_t& actions) {
    pid_t pid = -1;
    // An empty argv has no program to run, so this returns -1 and started() stays false.
    if (argv_.empty()) return -1;
    // posix_spawnp returns an error number instead of setting errno, so any nonzero result means
    // there is no child.
    const int failed = ::posix_spawnp(&pid, argv_[0].c_str(), &actions, nullptr, argv_p_.data(), env_p_.data());
    return failed ? -1 : pid;
  }

 private:
  std::vector<std::string> argv_;
  std::vector<std::string> env_;
  std::vector<char*> argv_p_;
  std::vector<char*> env_p_;
};

int exit_status(int wait_status) {
  // A normal exit with code 3 gives 3. Death by signal 9 gives 128 + 9 = 137, as shells report it.
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

void open_output(posix_spawn_file_actions_t& actions, int fd, const Output& to) {
  // With no path given, the descriptor stays the one inherited from this process. A file that has
  // to be created gets owner-only read and write permissions.
  if (to) ::posix_spawn_file_actions_addopen(&actions, fd, to->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

// Reads both pipes until each is at its end, whichever the child fills first.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* texts[] = {&out, &err};
  char chunk[4096];
  // The loop runs until both descriptors have been closed below.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Any poll error other than an interrupt stops draining, and the loop after this one closes
      // whatever is still open.
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      // Each ready descriptor gets one read per round. A child that writes more than 4096 bytes is
      // simply read over several poll rounds.
      const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
      // A read of 0 means every write end has closed. A real error is treated the same way, and
      // either one retires that descriptor.
      if (got > 0) {
        texts[i]->append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;  // poll passes over negative descriptors
      }
    }
  }
  // This releases the read ends even when poll failed, so the caller never leaks them.
  for (const auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
}

}  // namespace

Environment::Environment() {
  // Entries without an '=' are skipped. emplace keeps the first value when a name appears twice.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto equals = entry.find('=');
    if (equals != std::string_view::npos) variables_.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
}

Environment& Environment::set(const std::string& name, const std::string& value) {
  // This replaces any value the name already had.
  variables_[name] = value;
  return *this;
}

Environment& Environment::unset_prefixed(std::string_view prefix) {
  std::erase_if(variables_, [prefix](const auto& variable) { return variable.first.starts_with(prefix); });
  return *this;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> entries;
  // The map is ordered, so the entries come out sorted by name.
  for (const auto& [name, value] : variables_) entries.push_back(name + "=" + value);
  return entries;
}

Child::Child(const std::vector<std::string>& argv, const Environment& env, const Output& out, const Output& err) {
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  open_output(actions, STDOUT_FILENO, out);
  open_output(actions, STDERR_FILENO, err);
  // The SpawnArgs temporary only has to live until posix_spawnp returns, because the new process
  // image gets its own copy of the arguments and environment.
  pid_ = SpawnArgs(argv, env).spawn(actions);
  ::posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  // pid_ is -1 both when the child never started and when wait_exit has already reaped it. This
  // keeps the destructor from signalling a pid that may since have been reused.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

void Child::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

int Child::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs. The loop polls every 10 ms, so
    // the default 5 s limit allows roughly 500 checks.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // Clearing pid_ marks the child as reaped, so signal() and the destructor leave it alone
      // from here on.
      pid_ = -1;
      return exit_status(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

Finished run(const std::vector<std::string>& argv, const Environment& env) {
  // Close-on-exec here; the child gets them as its standard streams only.
  int out[2], err[2];
  // An empty initializer gives a Finished with status -1 and empty output.
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // A failed spawn yields pid -1, yet the steps below still close the write ends. drain then
  // reaches end-of-file at once, and status stays -1.
  const pid_t pid = SpawnArgs(argv, env).spawn(actions);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  Finished finished;
  // The parent's copies of the write ends were closed just above. If they were still open,
  // end-of-file would never arrive and drain would block.
  drain(out[0], err[0], finished.out, finished.err);
  int status = 0;
  // The wait comes only after draining, because a child blocked on a full pipe would never exit
  // while the parent waited on it.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid) finished.status = exit_status(status);
  return finished;
}

}  // namespace zorv_test
