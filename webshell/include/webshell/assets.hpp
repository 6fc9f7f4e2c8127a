#pragma once
// What the shell serves from its own URL scheme: a read-only store of files.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webshell {

struct CspHashEntry {
  enum class Kind { Script, Style };
  Kind kind;
  std::string_view text;  // "'sha256-<base64>'"
};

// The shell's asset-provider interface. Implementations must be safe to call
// from any thread at once.
class AssetStore {
 public:
  virtual ~AssetStore() = default;
  // Called once when the application is set up, before the setup step.
  virtual void setup() = 0;
  // The whole file for an exact path ("/index.html"), or nothing.
  virtual std::optional<std::vector<std::uint8_t>> find_file(std::string_view path) const = 0;
  // Every file as (path, stored bytes), the stored form unopened.
  virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_files() const = 0;
  // Script and style hashes for a page's content security policy.
  virtual std::vector<CspHashEntry> csp_hashes_for(std::string_view html_path) const = 0;
};

// Window icon pixels: 8-bit RGBA, rows from the top, no padding. Refers to
// data that outlives the application (compiled-in tables).
struct Icon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace webshell
