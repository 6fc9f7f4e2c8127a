#pragma once
// The process's own command line in the argc/argv form QApplication keeps
// referring to for its whole life.
#include <string>
#include <vector>

namespace webshell {

class ProcessArguments {
 public:
  // Read from /proc/self/cmdline; a single program name when that fails.
  static ProcessArguments of_this_process();

  int& argc() { return argc_; }
  char** argv() { return pointers_.data(); }

 private:
  explicit ProcessArguments(std::vector<std::string> args);

  std::vector<std::string> args_;
  std::vector<char*> pointers_;
  int argc_;
};

}  // namespace webshell
