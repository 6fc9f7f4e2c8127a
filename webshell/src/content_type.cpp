/*
 * Maps a request path to the Content-Type the scheme handler replies with. The type is judged by
 * the extension of the last path segment, compared against a fixed table without regard to letter
 * case. Anything with no extension, or an extension not in the table, is application/octet-stream.
 */
#include "content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace webshell {

std::string_view content_type_for(std::string_view path) {
  // Text types name their encoding: the shell's scripts go in front of a
  // document's own charset declaration, which the parser might then not see.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> TYPES = {{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Only the last segment is searched for a dot, so "/a.b/file" has no extension. The extension
  // keeps its dot: "/img/Logo.PNG" gives ".png", which maps to "image/png".
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string extension(name.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A name ending in a dot gives ".", which matches no entry and falls through.
  for (const auto& [suffix, type] : TYPES) {
    if (extension == suffix) return type;
  }
  return "application/octet-stream";
}

}  // namespace webshell
