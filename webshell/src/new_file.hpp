#pragma once
// Saving bytes as a new file in a folder, the way a browser saves a download:
// the folder is made when missing, a taken name is never overwritten but
// numbered ("photo (1).svg", "photo (2).svg", …), and a file appears under
// its name only once all of it is written.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/expected.hpp"

namespace webshell {

struct SaveError {
  int number = 0;  // the errno behind it, 0 when the system reported none
  std::string message;
};

// How the written file gets its final name: link(2), or a stand-in for it.
using LinkCall = int (*)(const char* from, const char* to);

// The path the bytes were saved at. On failure nothing is left behind, and
// the error names the file, the folder and the reason. Where the folder's
// file system holds no hard links, the free name is reserved with an empty
// file of its own and the written file renamed onto it.
zorv::expected<std::filesystem::path, SaveError> save_new_file(const std::filesystem::path& folder,
                                                               std::string_view name, std::string_view bytes,
                                                               LinkCall link = ::link);

}  // namespace webshell
