/*
 * Recognises the engine's helper executables by the suffixes of their file names, and reads the
 * running program's own file name from the /proc/self/exe link.
 */
#include "helper_process.hpp"

#include <array>
#include <filesystem>
#include <system_error>

namespace webshell {

bool is_engine_helper_name(std::string_view file_name) {
  static constexpr std::array<std::string_view, 5> HELPER_SUFFIXES = {" Helper", " Helper (GPU)", " Helper (Renderer)",
                                                                      " Helper (Plugin)", " Helper (Alerts)"};
  for (const auto suffix : HELPER_SUFFIXES) {
    if (file_name.ends_with(suffix)) return true;
  }
  return false;
}

std::string running_executable_name() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  // A failed read gives an empty name, which ends with none of the helper suffixes.
  return error ? std::string() : path.filename().string();
}

}  // namespace webshell
