/*
 * Reads and writes whole files in binary mode, so bytes pass through without any newline
 * translation. A file that cannot be opened shows up only as an empty read or a missing write,
 * never as an exception from the streams.
 */
#include "zorv_test/files.hpp"

#include <fstream>
#include <iterator>

namespace zorv_test {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // The pair of iterators copies every byte up to end-of-file. On a stream that failed to open,
  // the pair is empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // create_directories throws if a folder cannot be made.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace zorv_test
