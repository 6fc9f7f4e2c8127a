#pragma once
// Saving bytes as a new file in a folder, the way a browser saves a download:
// the folder is made when missing, a taken name is never overwritten but
// numbered ("photo (1).svg", "photo (2).svg", …), and a file appears under
// its name only once all of it is written.
#include <filesystem>
#include <string_view>

#include "webshell/result.hpp"

namespace webshell {

// The path the bytes were saved at. On failure nothing is left behind, and
// the error names the file, the folder and the reason.
Result<std::filesystem::path> save_new_file(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view bytes);

}  // namespace webshell
