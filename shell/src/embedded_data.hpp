#pragma once
// The tables that embed-assets generates at build time. All of them lie in the
// program's read-only data; these views refer to them and copy nothing.
#include <cstdint>
#include <span>
#include <string_view>

namespace zorv_mivo::embedded {

// One front-end file: its path ("/" + path under ui/) and one Brotli stream.
struct StoredFile {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

extern const std::span<const StoredFile> files;
// "'sha256-<base64>'" of every script, in the order the files were taken.
extern const std::span<const std::string_view> script_hashes;
// The window icon's pixels, 8-bit straight-alpha RGBA, rows from the top,
// and its size, which embed-assets fixes.
extern const std::span<const std::uint8_t> icon_rgba;
extern const std::uint32_t icon_width;
extern const std::uint32_t icon_height;
// The window shell's page-side API script.
extern const std::string_view global_api_script;

}  // namespace zorv_mivo::embedded
