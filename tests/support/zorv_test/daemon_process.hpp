#pragma once
// A mivo-daemon executable started as a child process, as the launcher
// starts it, with what tests and benchmarks read from it.
#include <filesystem>
#include <string>

#include "zorv_test/child_process.hpp"
#include "zorv_test/temp_dir.hpp"

namespace zorv_test {

// A started mivo-daemon with `home` as its home and listening at `addr`;
// killed at the end unless it has been waited for.
class DaemonProcess : public Child {
 public:
  // This process's environment without any MIVO_GUI_ variable.
  static Environment clean_environment();

  DaemonProcess(const std::filesystem::path& binary, const TempHome& home, const std::string& addr,
                const Environment& env = clean_environment(), const Output& out = {}, const Output& err = {});

  // The resident memory of the daemon and its conversion workers together, in MiB.
  double tree_rss_mib() const;
};

}  // namespace zorv_test
