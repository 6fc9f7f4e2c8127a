/*
 * Makes sure CEF_PATH names a directory that holds the engine library, and fills in a
 * debugging-port variable when it is unset. An existing CEF_PATH is kept only if it is valid UTF-8
 * and the directory holds one of the three marker files. Otherwise, fixed places relative to the
 * executable's directory are tried in order, then "resources/cef" under each entry of ../lib. Last
 * come the build output directories under target/debug and then target/release. The first
 * directory that holds a marker is exported.
 */
#include "launcher/cef_path.hpp"

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "common/utf8.hpp"

namespace zorv_mivo {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 3> ENGINE_MARKERS = {"libcef.so", "libcef.dll",
                                                            "Chromium Embedded Framework.framework"};
constexpr std::array<std::string_view, 6> FIXED_CANDIDATES = {
    "", "resources/cef", "../resources/cef", "../Resources/resources/cef", "Frameworks", "../Frameworks"};
constexpr std::array<std::string_view, 2> BUILD_PROFILES = {"debug", "release"};

// Entry paths in the order the system yields them; an unreadable directory
// gives none, and a failing step ends the listing.
std::vector<fs::path> list_dir(const fs::path& dir) {
  std::vector<fs::path> entries;
  std::error_code error;
  // The error_code forms never throw. A failure in opening or in stepping ends the loop and keeps
  // whatever entries were gathered so far.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  return entries;
}

std::vector<fs::path> candidates_near(const fs::path& dir) {
  std::vector<fs::path> candidates;
  for (std::string_view relative : FIXED_CANDIDATES) {
    candidates.push_back(relative.empty() ? dir : dir / relative);
  }
  // Entries are not checked to be directories; a plain file there just gives a candidate that
  // cef_present rejects.
  for (const auto& entry : list_dir(dir / "../lib")) candidates.push_back(entry / "resources/cef");
  return candidates;
}

std::optional<fs::path> search_build_tree(const fs::path& source_dir) {
  for (std::string_view profile : BUILD_PROFILES) {
    for (const auto& build : list_dir(source_dir / "target" / profile / "build")) {
      // Only build directories whose names start with ENGINE_BUILD_DIR_PREFIX are searched, and
      // each one's "out" entries are tried in listing order.
      if (!build.filename().string().starts_with(ENGINE_BUILD_DIR_PREFIX)) continue;
      for (const auto& out : list_dir(build / "out")) {
        // The first hit wins, so a debug build is preferred over a release build.
        if (cef_present(out)) return out;
      }
    }
  }
  return std::nullopt;
}

// The final 1 overwrites any CEF_PATH that failed the check in ensure_cef_path.
void set_cef_path(const fs::path& dir) { setenv("CEF_PATH", dir.c_str(), 1); }

}  // namespace

// Metadata errors count as absent. A single marker is enough, whichever platform's file name it
// has.
bool cef_present(const fs::path& dir) {
  for (std::string_view marker : ENGINE_MARKERS) {
    std::error_code error;
    if (fs::exists(dir / marker, error)) return true;
  }
  return false;
}

void ensure_cef_path() { ensure_cef_path(CefSearchRoots{current_exe_path, BUILD_SOURCE_DIR}); }

void ensure_cef_path(const CefSearchRoots& roots) {
  // A value that is not valid UTF-8, or that names a directory without a marker, falls through and
  // may be replaced.
  if (const char* current = std::getenv("CEF_PATH");
      current != nullptr && is_valid_utf8(current) && cef_present(current)) {
    return;
  }
  const auto dir = exe_dir(roots.exe_path);
  // Without the executable's directory, neither the nearby candidates nor the build tree is
  // searched.
  if (!dir) return;
  for (const auto& candidate : candidates_near(*dir)) {
    // The empty fixed candidate stands for the executable's directory itself, so it is tried
    // first.
    if (cef_present(candidate)) return set_cef_path(candidate);
  }
  if (const auto found = search_build_tree(roots.build_source_dir)) set_cef_path(*found);
}

void ensure_debugging_port(std::string_view variable, std::uint16_t port) {
  const std::string name(variable);
  // Any existing value, even an empty one, is left untouched.
  if (std::getenv(name.c_str()) != nullptr) return;
  // The port is written in decimal, so port 9222 becomes "9222".
  setenv(name.c_str(), std::to_string(port).c_str(), 1);
}

}  // namespace zorv_mivo
