#include "shell/embedded_assets.hpp"

#include "brotli_stream.hpp"
#include "embedded_data.hpp"

namespace zorv_mivo {

// The tables are complete at build time; there is nothing to prepare.
void EmbeddedAssetStore::setup() {}

// A plain scan: six entries, compared by length and bytes.
std::optional<std::vector<std::uint8_t>> EmbeddedAssetStore::find_file(std::string_view path) const {
  for (const auto& file : embedded::files)
    if (file.path == path) return brotli_decompress(file.brotli);
  return std::nullopt;
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> EmbeddedAssetStore::list_files() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
  out.reserve(embedded::files.size());
  for (const auto& file : embedded::files) out.emplace_back(file.path, file.brotli);
  return out;
}

// No page has hashes of its own: every path gives the global script hashes.
std::vector<webshell::CspHashEntry> EmbeddedAssetStore::csp_hashes_for(std::string_view) const {
  std::vector<webshell::CspHashEntry> out;
  out.reserve(embedded::script_hashes.size());
  for (auto text : embedded::script_hashes) out.push_back({webshell::CspHashEntry::Kind::Script, text});
  return out;
}

webshell::Icon default_window_icon() { return {embedded::icon_rgba, embedded::icon_width, embedded::icon_height}; }

std::string_view global_api_script() { return embedded::global_api_script; }

}  // namespace zorv_mivo
