/*
 * Starts a daemon binary as a Child, passing its home and listen address in MIVO_GUI_HOME and
 * MIVO_GUI_HTTP_ADDR. By default it begins from an environment with every inherited MIVO_GUI_
 * variable removed. Memory is measured by reading /proc for the daemon and its direct children.
 */
#include "zorv_test/daemon_process.hpp"

#include <fstream>

namespace zorv_test {
namespace {

// VmRSS of a process in MiB; 0 when it has gone.
double rss_mib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // A line such as "VmRSS:    12345 kB" has its leading spaces skipped and parsing stops at "
    // kB", giving 12345 / 1024 ≈ 12.06 MiB. If the file cannot be opened, no line is read and the
    // function returns 0.
    if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

}  // namespace

Environment DaemonProcess::clean_environment() { return Environment().unset_prefixed("MIVO_GUI_"); }

// Both variables are set on a copy of env after copying, so they override any values env already
// carries.
DaemonProcess::DaemonProcess(const std::filesystem::path& binary, const TempHome& home, const std::string& addr,
                             const Environment& env, const Output& out, const Output& err)
    : Child({binary.string()}, Environment(env).set("MIVO_GUI_HOME", home.home()).set("MIVO_GUI_HTTP_ADDR", addr), out,
            err) {}

double DaemonProcess::tree_rss_mib() const {
  double sum = rss_mib(pid());
  // Each thread's children file lists only direct child pids, so grandchildren are not counted.
  // The directory_iterator throws filesystem_error when the task directory cannot be opened.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid()) + "/task")) {
    std::ifstream children(task.path() / "children");
    for (int child; children >> child;) sum += rss_mib(child);
  }
  return sum;
}

}  // namespace zorv_test
