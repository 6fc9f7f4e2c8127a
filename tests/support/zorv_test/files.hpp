#pragma once
// Whole files in and out, as bytes.
#include <filesystem>
#include <string>
#include <string_view>

namespace zorv_test {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Writes `content` as the whole file, creating the folders above it.
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace zorv_test
