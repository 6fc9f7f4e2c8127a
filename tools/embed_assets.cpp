// Build-time generator: compiles the front-end folder, the window icon and the
// shell's page-side API script into one C++ source of read-only tables.
//
//   embed-assets <ui-dir> <icon.png> <api-script> <out.cpp>
//
// Every file under <ui-dir> becomes one Brotli stream named "/" + its relative
// path; ".js"/".mjs" files also get a SHA-256 CSP hash entry. Files are taken
// folder by folder: a folder's own files in byte order of their names, then
// its sub-folders in the same order.
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int BROTLI_QUALITY = 9;
constexpr int BROTLI_WINDOW_BITS = 22;
// Width and height of the window icon: the picture must be this square.
constexpr std::uint32_t ICON_SIZE = 512;

struct Asset {
  std::string path;  // "/" + path relative to the ui folder
  Bytes bytes;
};

std::optional<Bytes> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Files of `dir` before its sub-folders, each group in byte order of names.
void collect(const fs::path& root, const fs::path& dir, std::vector<fs::path>& out) {
  std::vector<fs::path> files, folders;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_directory())
      folders.push_back(entry.path());
    else if (entry.is_regular_file())
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());
  for (const auto& file : files) out.push_back(file.lexically_relative(root));
  for (const auto& folder : folders) collect(root, folder, out);
}

std::optional<std::vector<Asset>> load_assets(const fs::path& root) {
  std::vector<fs::path> relative;
  collect(root, root, relative);
  std::vector<Asset> assets;
  for (const auto& rel : relative) {
    auto bytes = read_file(root / rel);
    if (!bytes) {
      std::cerr << "embed-assets: cannot read " << (root / rel).string() << "\n";
      return std::nullopt;
    }
    // Appended rather than "/" + …, which GCC 12 at -O3 takes for an
    // overlapping copy (-Wrestrict, GCC bug 105651).
    std::string path = "/";
    path += rel.generic_string();
    assets.push_back({std::move(path), std::move(*bytes)});
  }
  return assets;
}

std::optional<Bytes> brotli(const Bytes& input) {
  Bytes out(BrotliEncoderMaxCompressedSize(input.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_QUALITY, BROTLI_WINDOW_BITS, BROTLI_MODE_GENERIC, input.size(), input.data(), &size,
                             out.data()))
    return std::nullopt;
  out.resize(size);
  return out;
}

bool is_script(const std::string& path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

// "'sha256-<base64 of the digest>'", ready to stand in a CSP source list.
std::string csp_hash(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr);
  std::string base64(4 * ((digest_size + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(digest_size));
  return "'sha256-" + base64 + "'";
}

// The icon as 8-bit straight-alpha RGBA, rows from the top; it must be
// ICON_SIZE square.
std::optional<Bytes> decode_icon(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) {
    std::cerr << "embed-assets: " << file.string() << ": " << image.message << "\n";
    return std::nullopt;
  }
  if (image.width != ICON_SIZE || image.height != ICON_SIZE) {
    std::cerr << "embed-assets: " << file.string() << " is " << image.width << "x" << image.height << ", expected "
              << ICON_SIZE << "x" << ICON_SIZE << "\n";
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  Bytes pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::cerr << "embed-assets: " << file.string() << ": " << image.message << "\n";
    return std::nullopt;
  }
  return pixels;
}

// Comma-separated decimal bytes, wrapped every so often to keep lines short.
void write_bytes(std::ostream& out, const Bytes& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << static_cast<unsigned>(bytes[i]) << ',';
    if (i % 40 == 39) out << '\n';
  }
}

void write_array(std::ostream& out, const std::string& name, const Bytes& bytes) {
  out << "static constexpr unsigned char " << name << "[] = {\n";
  write_bytes(out, bytes);
  // A zero-length array is ill-formed; an empty file still needs a definition.
  if (bytes.empty()) out << '0';
  out << "};\n";
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// Text of any bytes as adjacent string literals, a new one after each line
// feed and every 100 bytes; bytes outside printable ASCII become three-digit
// octal escapes, which no following character can extend.
void write_text(std::ostream& out, const std::string& name, const Bytes& bytes) {
  out << "constexpr std::string_view " << name << "{\n\"";
  std::size_t column = 0;
  for (std::uint8_t b : bytes) {
    if (b == '"' || b == '\\') {
      out << '\\' << static_cast<char>(b);
    } else if (b >= 0x20 && b < 0x7f) {
      out << static_cast<char>(b);
    } else {
      const char octal[] = {'\\', static_cast<char>('0' + (b >> 6)), static_cast<char>('0' + ((b >> 3) & 7)),
                            static_cast<char>('0' + (b & 7)), '\0'};
      out << octal;
    }
    if (b == '\n' || ++column == 100) {
      out << "\"\n\"";
      column = 0;
    }
  }
  out << "\", " << bytes.size() << "};\n";
}

struct Tables {
  std::vector<Asset> assets;
  std::vector<Bytes> compressed;
  std::vector<std::string> hashes;
  Bytes icon;
  Bytes api_script;
};

std::string generate(const Tables& t) {
  std::ostringstream out;
  out << "// Generated by embed-assets. Do not edit.\n"
         "#include \"embedded_data.hpp\"\n\n"
         "namespace zorv_mivo::embedded {\nnamespace {\n\n";
  for (std::size_t i = 0; i < t.compressed.size(); ++i) write_array(out, "FILE_" + std::to_string(i), t.compressed[i]);
  out << "\nconstexpr StoredFile FILES[] = {\n";
  for (std::size_t i = 0; i < t.assets.size(); ++i)
    out << "    {" << quoted(t.assets[i].path) << ", {FILE_" << i << ", " << t.compressed[i].size() << "}},\n";
  out << "};\n\nconstexpr std::string_view SCRIPT_HASHES[] = {\n";
  for (const auto& hash : t.hashes) out << "    " << quoted(hash) << ",\n";
  if (t.hashes.empty()) out << "    {},\n";
  out << "};\n\n";
  write_array(out, "ICON_RGBA", t.icon);
  write_text(out, "API_SCRIPT", t.api_script);
  out << "\n}  // namespace\n\n"
      << "constinit const std::span<const StoredFile> files{FILES};\n"
      << "constinit const std::span<const std::string_view> script_hashes{SCRIPT_HASHES, " << t.hashes.size() << "};\n"
      << "constinit const std::span<const std::uint8_t> icon_rgba{ICON_RGBA};\n"
      << "constinit const std::uint32_t icon_width = " << ICON_SIZE << ";\n"
      << "constinit const std::uint32_t icon_height = " << ICON_SIZE << ";\n"
      << "constinit const std::string_view global_api_script{API_SCRIPT};\n\n"
      << "}  // namespace zorv_mivo::embedded\n";
  return out.str();
}

std::optional<Tables> build_tables(const fs::path& ui_dir, const fs::path& icon, const fs::path& api_script) {
  Tables t;
  auto assets = load_assets(ui_dir);
  if (!assets) return std::nullopt;
  t.assets = std::move(*assets);
  for (const auto& asset : t.assets) {
    auto stream = brotli(asset.bytes);
    if (!stream) {
      std::cerr << "embed-assets: cannot compress " << asset.path << "\n";
      return std::nullopt;
    }
    t.compressed.push_back(std::move(*stream));
    if (is_script(asset.path)) t.hashes.push_back(csp_hash(asset.bytes));
  }
  auto pixels = decode_icon(icon);
  if (!pixels) return std::nullopt;
  t.icon = std::move(*pixels);
  auto script = read_file(api_script);
  if (!script) {
    std::cerr << "embed-assets: cannot read " << api_script.string() << "\n";
    return std::nullopt;
  }
  t.api_script = std::move(*script);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: embed-assets <ui-dir> <icon.png> <api-script> <out.cpp>\n";
    return 2;
  }
  std::error_code ec;
  if (!fs::is_directory(argv[1], ec)) {
    std::cerr << "embed-assets: " << argv[1] << " is not a folder\n";
    return 1;
  }
  try {
    auto tables = build_tables(argv[1], argv[2], argv[3]);
    if (!tables) return 1;
    // Written beside the target and renamed, so a failed run leaves no half file.
    const fs::path target = argv[4];
    const fs::path partial = target.string() + ".partial";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << generate(*tables);
    out.close();
    if (!out) {
      std::cerr << "embed-assets: cannot write " << partial.string() << "\n";
      return 1;
    }
    fs::rename(partial, target);
  } catch (const fs::filesystem_error& e) {
    std::cerr << "embed-assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
