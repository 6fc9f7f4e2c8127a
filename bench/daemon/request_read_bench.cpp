// What reading a POST /v1/vectorize body holds at its peak, as a multiple of
// the body: every heap block is counted, the body and the decoded PNG too.
//   mivo-bench-request-read [MiB]      (default 64)
//   → shape held_peak_mib factor ms, for bodies of several shapes; a parsed
//     tree of the same bodies, for comparison, at a quarter of the size.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "daemon/base64.hpp"
#include "daemon/limits.hpp"
#include "daemon/vectorize_request.hpp"

namespace {

std::size_t live = 0;
std::size_t peak = 0;

}  // namespace

// Each block carries its size in front of it, so the counts need no table.
// GCC sees the free() of a block from this operator new and warns wrongly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  auto* block = static_cast<std::size_t*>(std::malloc(n + 16));
  if (!block) throw std::bad_alloc();
  *block = n;
  live += n;
  if (live > peak) peak = live;
  return reinterpret_cast<char*>(block) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - 16);
  live -= *block;
  std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace zorv_mivo::daemon;

struct Shape {
  const char* name;
  std::string (*make)(std::size_t bytes);
};

std::string png_text(std::size_t chars) {
  std::string png(chars / 4 * 3, '\0');
  for (std::size_t i = 0; i < png.size(); ++i) png[i] = static_cast<char>(i * 131 + (i >> 9));
  return base64_encode(png);
}

const Shape SHAPES[] = {
    {"one_png", [](std::size_t n) { return R"({"filename":"a.png","png_base64":")" + png_text(n - 64) + R"("})"; }},
    {"png_and_name",
     [](std::size_t n) {
       return R"({"filename":")" + std::string(n / 2 - 64, 'f') + R"(","png_base64":")" + png_text(n / 2) + R"("})";
     }},
    {"two_pngs",
     [](std::size_t n) {
       const auto text = png_text(n / 2 - 64);
       return R"({"filename":"a.png","png_base64":")" + text + R"(","png_base64":")" + text + R"("})";
     }},
    {"deep_member",
     [](std::size_t n) {
       const auto depth = (n - 64) / 2;
       return R"({"filename":"a.png","png_base64":"QUJD","x":)" + std::string(depth, '[') + std::string(depth, ']') +
              "}";
     }},
    {"unclosed", [](std::size_t n) { return std::string(n, '['); }},
    {"numbers",
     [](std::size_t n) {
       std::string body = R"({"filename":"a.png","png_base64":"QUJD","x":[0)";
       while (body.size() < n - 2) body += ",0";
       return body + "]}";
     }},
};

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* reader, const char* shape, std::size_t body_bytes, std::size_t held, double ms) {
  std::printf("%-6s %-13s %9.1f %6.2f %8.0f\n", reader, shape, double(held) / MiB, double(held) / double(body_bytes),
              ms);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t bytes = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64) * MiB;
  std::printf("reader shape         held_mib factor       ms\n");
  for (const auto& shape : SHAPES) {
    const auto body = shape.make(bytes);
    std::vector<std::byte> png;
    peak = live;
    const auto before = live;
    const auto start = std::chrono::steady_clock::now();
    const auto read = read_vectorize_request(body, [&](std::size_t n) -> Outcome<std::span<std::byte>> {
      png.resize(n);
      return std::span(png);
    });
    const auto ms = ms_since(start);
    report("sax", shape.name, body.size(), body.size() + peak - before, ms);
    if (!read && shape.make != SHAPES[4].make) std::printf("  refused: %s\n", read.error().message.c_str());
  }
  for (const auto& shape : SHAPES) {
    const auto body = shape.make(bytes / 4);
    peak = live;
    const auto before = live;
    const auto start = std::chrono::steady_clock::now();
    { const auto tree = nlohmann::json::parse(body, nullptr, false); }
    report("tree", shape.name, body.size(), body.size() + peak - before, ms_since(start));
  }
}
