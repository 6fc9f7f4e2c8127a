#pragma once
// Prepares the environment for the web view engine: where its files are
// (CEF_PATH) and the remote-debugging port the window shell hands it.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "launcher/exe_path.hpp"

namespace zorv_mivo {

inline constexpr std::uint16_t DEBUGGING_PORT = 19304;
// Build-output directories of the engine bindings start with this name.
inline constexpr std::string_view ENGINE_BUILD_DIR_PREFIX = "qtwebengine-";

// True when `dir` holds libcef.so, libcef.dll or the framework bundle
// (links followed; a dangling link does not count).
bool cef_present(const std::filesystem::path& dir);

// Keeps a CEF_PATH that holds the engine; else sets it to the first
// directory found near the executable or in the build tree; else leaves it.
void ensure_cef_path();

struct CefSearchRoots {
  ExePathSource exe_path;
  std::filesystem::path build_source_dir;  // the build-tree fallback's root
};
void ensure_cef_path(const CefSearchRoots& roots);

// Sets the engine's remote-debugging variable, whose name the window shell
// gives, to `port` only when it is absent.
void ensure_debugging_port(std::string_view variable, std::uint16_t port);

}  // namespace zorv_mivo
