/*
 * Reads the running program's path from the /proc/self/exe link and derives its directory; a read
 * error or a path without a parent yields nothing.
 */
#include "launcher/exe_path.hpp"

#include <system_error>

namespace zorv_mivo {

std::optional<std::filesystem::path> current_exe_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> exe_dir(const ExePathSource& source) {
  const auto path = source();
  if (!path || !path->has_parent_path()) return std::nullopt;
  return path->parent_path();
}

}  // namespace zorv_mivo
