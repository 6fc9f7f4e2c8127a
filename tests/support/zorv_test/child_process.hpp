#pragma once
// Child processes for tests and benchmarks: the environment a child is
// given, a started child that never outlives its owner, and a run to the
// end with both output streams collected.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv_test {

// A copy of this process's environment, taken at construction, with some
// variables set or left out.
class Environment {
 public:
  Environment();
  Environment& set(const std::string& name, const std::string& value);
  // Leaves out every variable whose name starts with `prefix`.
  Environment& unset_prefixed(std::string_view prefix);
  // "NAME=value" entries, as execve takes them.
  std::vector<std::string> entries() const;

 private:
  std::map<std::string, std::string> variables_;
};

// Where a child's standard output or error goes: nothing means this
// process's own stream; a path is opened for writing and truncated
// ("/dev/null" discards).
using Output = std::optional<std::filesystem::path>;

// A started child; argv[0] is the program, looked up on PATH when it holds
// no "/". Killed and reaped on destruction unless it has been waited for.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const Environment& env, const Output& out = {}, const Output& err = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  // The exit status (128 + its number when a signal ended it), or -1 when
  // the child still runs at the limit or was never started.
  int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
};

// What a child run to its end left.
struct Finished {
  int status = -1;  // as Child::wait_exit gives it; -1 when it could not be started
  std::string out;
  std::string err;
};

// Runs argv[0] (looked up as Child does) to its end and collects both output
// streams. Only the child's own standard streams hold the pipes' write ends,
// so a process it starts with other streams does not keep the run waiting.
Finished run(const std::vector<std::string>& argv, const Environment& env = {});

}  // namespace zorv_test
