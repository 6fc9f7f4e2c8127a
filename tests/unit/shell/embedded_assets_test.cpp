// The compiled-in front-end files, script hashes, icon and API script against
// what lies on disk.
#include "shell/embedded_assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "zorv_test/files.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using zorv_mivo::EmbeddedAssetStore;

// Copies the text from zorv_test::read_file byte for byte into a vector, so file contents compare
// directly with the store's byte results.
Bytes read_bytes(const fs::path& file) {
  const std::string text = zorv_test::read_file(file);
  return Bytes(text.begin(), text.end());
}

// "/" + relative path -> content, for every file under ui/.
std::map<std::string, Bytes> files_on_disk() {
  std::map<std::string, Bytes> files;
  // ZORV_UI_DIR is given at build time. Keys are made relative to it, so ui/src/main.js becomes
  // "/src/main.js", the same form find_file is asked with.
  const fs::path root = ZORV_UI_DIR;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) {
      // Appended rather than "/" + …, which GCC 12 at -O3 takes for an
      // overlapping copy (-Wrestrict, GCC bug 105651).
      std::string path = "/";
      // generic_string uses '/' as the separator, so the keys have the same form on every
      // platform.
      path += entry.path().lexically_relative(root).generic_string();
      files.emplace(std::move(path), read_bytes(entry.path()));
    }
  return files;
}

// Builds a Content-Security-Policy source expression from the SHA-256 of the bytes.
std::string sha256_csp_text(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  // A SHA-256 digest is 32 bytes, and base64 of 32 bytes is 11 groups of 4, or 44 characters. With
  // "'sha256-" (8) and the closing "'" (1), the whole text is 53 characters, the length checked in
  // the script-hash test.
  std::string base64(44, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(size));
  return "'sha256-" + base64 + "'";
}

// The count check, then a lookup of every disk file with its exact bytes, ties the store's
// contents to the ui/ folder.
TEST(EmbeddedAssetStore, EveryStoredPathGivesTheFileOnDisk) {
  const EmbeddedAssetStore store;
  const auto disk = files_on_disk();
  const auto listed = store.list_files();
  ASSERT_EQ(listed.size(), disk.size());
  for (const auto& [path, bytes] : disk) {
    SCOPED_TRACE(path);
    const auto found = store.find_file(path);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, bytes);
  }
}

// Pins the exact file set, so adding or removing a front-end file must update this list.
TEST(EmbeddedAssetStore, HoldsTheSixFrontEndFiles) {
  const EmbeddedAssetStore store;
  std::vector<std::string> paths;
  for (const auto& [path, stream] : store.list_files()) paths.emplace_back(path);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"/index.html", "/src/app.css", "/src/local-http-backend.mjs",
                                             "/src/main.js", "/test-local-http.mjs", "/test-structure.mjs"}));
}

// Lookups are exact string matches. Missing slashes, case changes, trailing blanks, doubled
// slashes and "./" segments are never normalized into a hit.
TEST(EmbeddedAssetStore, OnlyExactPathsAreFound) {
  const EmbeddedAssetStore store;
  for (const char* miss : {"index.html", "/src", "/src/", "", "/INDEX.html", "/src/Main.js", "/index.html ",
                           "/index.html/", "//index.html", "/./index.html"}) {
    EXPECT_FALSE(store.find_file(miss).has_value()) << '"' << miss << '"';
  }
}

// list_files gives the stored, compressed streams, while find_file gives the plain bytes. Each
// stream must be both shorter than the file and different from it.
TEST(EmbeddedAssetStore, ListsStoredStreamsNotPlainFiles) {
  const EmbeddedAssetStore store;
  const auto disk = files_on_disk();
  for (const auto& [path, stream] : store.list_files()) {
    SCOPED_TRACE(std::string(path));
    const auto& plain = disk.at(std::string(path));
    // If a file grows that does not compress smaller, this check fails.
    EXPECT_LT(stream.size(), plain.size());  // every front-end file compresses
    EXPECT_FALSE(std::equal(stream.begin(), stream.end(), plain.begin(), plain.end()));
  }
}

// The order is the top-level files first, then the files of the src folder, each group sorted by
// name.
TEST(EmbeddedAssetStore, ScriptHashesFollowTheFoldersFilesFirstOrder) {
  const EmbeddedAssetStore store;
  const auto disk = files_on_disk();
  std::vector<std::string> expected;
  for (const char* script :
       {"/test-local-http.mjs", "/test-structure.mjs", "/src/local-http-backend.mjs", "/src/main.js"})
    expected.push_back(sha256_csp_text(disk.at(script)));

  // The same four hashes come back for every page, including an empty path, a script path and a
  // page that is not stored, so the hash list does not depend on the page asked for.
  for (const char* page : {"/index.html", "/src/main.js", "", "/missing.html"}) {
    SCOPED_TRACE(page);
    std::vector<std::string> texts;
    for (const auto& entry : store.csp_hashes_for(page)) {
      EXPECT_EQ(entry.kind, webshell::CspHashEntry::Kind::Script);
      EXPECT_EQ(entry.text.size(), 53u);
      texts.emplace_back(entry.text);
    }
    EXPECT_EQ(texts, expected);
  }
}

// Checks the built-in window icon's size and a transparent corner pixel and an opaque field pixel.
TEST(DefaultWindowIcon, Is512SquareStraightRgba) {
  const auto icon = zorv_mivo::default_window_icon();
  EXPECT_EQ(icon.width, 512u);
  EXPECT_EQ(icon.height, 512u);
  // 512 × 512 pixels × 4 bytes (RGBA) = 1,048,576.
  ASSERT_EQ(icon.rgba.size(), 1'048'576u);
  // Row-major offset. For example, pixel(256, 12) starts at (12 × 512 + 256) × 4 = 25,600.
  const auto pixel = [&](std::size_t x, std::size_t y) { return icon.rgba.subspan((y * icon.width + x) * 4, 4); };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "rounded corner is transparent";
  const auto field = pixel(256, 12);  // terracotta field above the cards
  EXPECT_EQ((Bytes{field.begin(), field.end()}), (Bytes{0xd5, 0x5f, 0x39, 0xff}));
}

// The compiled-in API script must match the file at ZORV_GLOBAL_API_SCRIPT byte for byte, and must
// not be empty.
TEST(GlobalApiScript, IsTheWindowShellsScriptUnchanged) {
  const auto script = zorv_mivo::global_api_script();
  const auto file = read_bytes(ZORV_GLOBAL_API_SCRIPT);
  EXPECT_FALSE(script.empty());
  EXPECT_EQ(std::string(script), std::string(file.begin(), file.end()));
}

}  // namespace
