#pragma once
// The compiled-in front-end files, the default window icon and the shell's
// page-side API script, as the window shell takes them.
#include <string_view>

#include "webshell/assets.hpp"

namespace zorv_mivo {

// Files stored as Brotli streams; every lookup decompresses into a new buffer,
// so concurrent calls need no lock.
class EmbeddedAssetStore final : public webshell::AssetStore {
 public:
  void setup() override;
  std::optional<std::vector<std::uint8_t>> find_file(std::string_view path) const override;
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_files() const override;
  std::vector<webshell::CspHashEntry> csp_hashes_for(std::string_view html_path) const override;
};

// The compiled-in RGBA pixels, square at the size embed-assets fixes.
webshell::Icon default_window_icon();

std::string_view global_api_script();

}  // namespace zorv_mivo
