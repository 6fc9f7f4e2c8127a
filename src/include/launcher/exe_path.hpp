#pragma once
// The running executable's path as the system reports it.
#include <filesystem>
#include <functional>
#include <optional>

namespace zorv_mivo {

std::optional<std::filesystem::path> current_exe_path();

// Where the engine search and the daemon lookup get the executable's path;
// tests hand in their own.
using ExePathSource = std::function<std::optional<std::filesystem::path>()>;

// The executable's parent directory, or nothing when the path cannot be had
// or has no parent.
std::optional<std::filesystem::path> exe_dir(const ExePathSource& source);

}  // namespace zorv_mivo
