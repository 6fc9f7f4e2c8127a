// Figures for the conversion benchmark: generates the test images, times our
// stages on one PNG, and checks any SVG (ours or a peer's) against its PNG.
//   mivo-bench-convert generate <dir>
//   mivo-bench-convert ours <png> <svg-out>
//     → request_ms peak_mib conversion_ms verify_ms pdf_ms svg_bytes pdf_bytes exact
//     request_ms: one whole convert_png (decode, merge, SVG, verification
//     beside the PDF); peak_mib: the process's resident peak during that
//     request above its resident size before it.
//   mivo-bench-convert check <png> <svg>      → exact verify_ms
//   mivo-bench-convert bands <png> <workers>...
//     → the whole document checked here, then for each count of workers the
//     bands plan_bands makes for it, each checked in a process of its own,
//     all at once: wall time, CPU time of the slowest band (the wall time
//     where every band has a core) and of all bands together.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "daemon/engine.hpp"
#include "daemon/pdf_emit.hpp"
#include "daemon/png_decode.hpp"
#include "daemon/rect_merge.hpp"
#include "daemon/svg_emit.hpp"
#include "daemon/verify.hpp"
#include "zorv_test/files.hpp"
#include "zorv_test/png_fixture.hpp"

namespace {

using namespace zorv_mivo::daemon;
using zorv_test::read_file;
using zorv_test::write_file;

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median_ms(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(ms_since(start));
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::uint8_t clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

int generate(const std::string& dir) {
  static constexpr Rgba PIXEL_ART[] = {pack_rgba(34, 32, 52, 255), pack_rgba(217, 87, 99, 255),
                                       pack_rgba(251, 242, 54, 255), pack_rgba(91, 110, 225, 255)};
  // Every pixel differs from its four neighbours.
  const auto pixel = zorv_test::make_image(64, 64, [](auto x, auto y) { return PIXEL_ART[(x + 2 * y) % 4]; });
  // Flat art: a few discs and bands in eight colours on a background.
  const auto flat = zorv_test::make_image(1024, 1024, [](std::uint32_t x, std::uint32_t y) {
    static constexpr Rgba PALETTE[] = {pack_rgba(240, 240, 230, 255), pack_rgba(200, 40, 40, 255),
                                       pack_rgba(40, 120, 200, 255),  pack_rgba(30, 30, 30, 255),
                                       pack_rgba(250, 200, 0, 255),   pack_rgba(0, 160, 90, 255),
                                       pack_rgba(120, 60, 160, 255),  pack_rgba(255, 255, 255, 0)};
    const int cx[] = {300, 700, 512, 200};
    const int cy[] = {300, 400, 750, 800};
    const int r[] = {180, 220, 150, 90};
    for (int i = 0; i < 4; ++i) {
      const int dx = static_cast<int>(x) - cx[i];
      const int dy = static_cast<int>(y) - cy[i];
      if (dx * dx + dy * dy < r[i] * r[i]) return PALETTE[1 + i];
    }
    if ((x + y) / 128 % 5 == 0) return PALETTE[5];
    if (y > 960) return PALETTE[7];
    return (x / 256 + y / 256) % 2 ? PALETTE[0] : PALETTE[6];
  });
  // Six-colour pixel art: sprites of 1 to 4 pixel blocks, each block one
  // of six colours by a hash of its position.
  static constexpr Rgba SIX[] = {pack_rgba(34, 32, 52, 255),   pack_rgba(217, 87, 99, 255),
                                 pack_rgba(251, 242, 54, 255), pack_rgba(91, 110, 225, 255),
                                 pack_rgba(106, 190, 48, 255), pack_rgba(255, 255, 255, 255)};
  const auto six = zorv_test::make_image(2048, 2048, [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t block = 1 + (x / 64 + y / 64) % 4;
    return SIX[zorv_test::pixel_hash((y / block) * 4096 + x / block) % 6];
  });
  // Photo-like: smooth gradients with sensor-like noise.
  const auto photo = [](std::uint32_t side) {
    return zorv_test::make_image(side, side, [side](std::uint32_t x, std::uint32_t y) {
      const auto n = zorv_test::pixel_hash(y * side + x);
      const int noise[3] = {static_cast<int>(n & 15) - 8, static_cast<int>((n >> 4) & 15) - 8,
                            static_cast<int>((n >> 8) & 15) - 8};
      const std::uint32_t step = side / 256;
      return pack_rgba(clamp8(static_cast<int>(x / step) + noise[0]), clamp8(static_cast<int>(y / step) + noise[1]),
                       clamp8(static_cast<int>((x + y) / (2 * step)) + noise[2]), 255);
    });
  };
  // Colour noise: a colour per pixel.
  const auto noise = zorv_test::make_image(2048, 2048, [](std::uint32_t x, std::uint32_t y) {
    const auto v = zorv_test::pixel_hash(y * 2048 + x);
    return pack_rgba(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                     static_cast<std::uint8_t>(v >> 16), 255);
  });
  write_file(dir + "/noise-2048.png", zorv_test::encode_png(noise, zorv_test::PngLayout::Rgb8));
  write_file(dir + "/pixel-art-64.png", zorv_test::encode_png(pixel, zorv_test::PngLayout::Rgb8));
  write_file(dir + "/flat-art-1024.png", zorv_test::encode_png(flat, zorv_test::PngLayout::Rgba8));
  write_file(dir + "/pixel-art-2048.png", zorv_test::encode_png(six, zorv_test::PngLayout::Rgb8));
  write_file(dir + "/photo-1024.png", zorv_test::encode_png(photo(1024), zorv_test::PngLayout::Rgb8));
  write_file(dir + "/noisy-photo-2048.png", zorv_test::encode_png(photo(2048), zorv_test::PngLayout::Rgb8));
  return 0;
}

// A "VmRSS:"-style line of /proc/self/status, in MiB.
double status_mib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024;
  }
  return 0;
}

int ours(const std::string& png_path, const std::string& svg_path) {
  const auto png = read_file(png_path);
  const int runs = png.size() > (4u << 20) ? 1 : 3;
  // The request first, while the resident peak is still the idle size.
  const double idle = status_mib("VmRSS:");
  double request = 0;
  {
    const auto start = std::chrono::steady_clock::now();
    const auto converted = convert_png(png);
    request = ms_since(start);
    if (!converted || !converted->passed) std::fprintf(stderr, "%s: request failed or not exact\n", png_path.c_str());
  }
  const double peak = status_mib("VmHWM:") - idle;
  std::string svg;
  const double conversion = median_ms(runs, [&] {
    const auto image = decode_png(png);
    svg = emit_svg(merge_rectangles(*image), *image);
  });
  const auto image = decode_png(png);
  const auto shapes = merge_rectangles(*image);
  std::size_t pdf_bytes = 0;
  const double pdf = median_ms(runs, [&] { pdf_bytes = emit_pdf(shapes)->size(); });
  bool exact = false;
  const double verify = median_ms(1, [&] { exact = svg_matches_image(svg, *image); });
  write_file(svg_path, svg);
  std::printf("%.1f %.1f %.1f %.1f %.1f %zu %zu %s\n", request, peak, conversion, verify, pdf, svg.size(), pdf_bytes,
              exact ? "yes" : "no");
  return 0;
}

int check(const std::string& png_path, const std::string& svg_path) {
  const auto image = decode_png(read_file(png_path));
  const auto svg = read_file(svg_path);
  bool exact = false;
  const double verify = median_ms(1, [&] { exact = svg_matches_image(svg, *image); });
  std::printf("%s %.1f\n", exact ? "yes" : "no", verify);
  return 0;
}

double cpu_ms(const rusage& usage) {
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Checks every band in a forked process of its own, all at once; the CPU
// time of the slowest band (the wall time on idle cores) and of all bands.
struct BandRun {
  bool exact = false;
  double slowest_cpu_ms = 0;
  double total_cpu_ms = 0;
};

BandRun bands_in_processes(const LaidOutSvg& svg, const Image& image, const std::vector<Band>& bands) {
  std::vector<pid_t> children;
  for (const auto band : bands) {
    const pid_t pid = fork();
    if (pid == 0) {
      const auto rows = std::span(image.pixels)
                            .subspan(std::size_t{band.y0} * image.width, std::size_t{band.y1 - band.y0} * image.width);
      _exit(band_matches_image(svg.text, svg.elements, {image.width, image.height}, band, rows) ? 0 : 1);
    }
    children.push_back(pid);
  }
  BandRun run{!children.empty()};
  for (const pid_t pid : children) {
    int status = 0;
    rusage usage{};
    run.exact = wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.exact;
    run.slowest_cpu_ms = std::max(run.slowest_cpu_ms, cpu_ms(usage));
    run.total_cpu_ms += cpu_ms(usage);
  }
  return run;
}

int bands(const std::string& png_path, const std::vector<std::string>& workers) {
  const auto image = decode_png(read_file(png_path));
  const auto svg = emit_laid_out_svg(merge_rectangles(*image), *image);
  bool exact = false;
  rusage before{};
  rusage after{};
  getrusage(RUSAGE_SELF, &before);
  const double whole = median_ms(1, [&] { exact = svg_matches_image(svg.text, *image); });
  getrusage(RUSAGE_SELF, &after);
  std::printf("%zu elements, %zu bytes\n", svg.elements.size(), svg.text.size());
  std::printf("workers bands wall_ms slowest_cpu_ms total_cpu_ms exact\n");
  std::printf("%7s %5d %7.0f %14.0f %12.0f %s\n", "whole", 1, whole, cpu_ms(after) - cpu_ms(before),
              cpu_ms(after) - cpu_ms(before), exact ? "yes" : "no");
  for (const auto& count : workers) {
    const auto planned =
        plan_bands(svg.elements, {image->width, image->height}, static_cast<unsigned>(std::stoul(count)));
    BandRun run;
    const double ms = median_ms(1, [&] { run = bands_in_processes(svg, *image, planned); });
    std::printf("%7s %5zu %7.0f %14.0f %12.0f %s\n", count.c_str(), planned.size(), ms, run.slowest_cpu_ms,
                run.total_cpu_ms, run.exact ? "yes" : "no");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "generate") return generate(args[1]);
  if (args.size() == 3 && args[0] == "ours") return ours(args[1], args[2]);
  if (args.size() == 3 && args[0] == "check") return check(args[1], args[2]);
  if (args.size() >= 2 && args[0] == "bands") return bands(args[1], {args.begin() + 2, args.end()});
  std::fprintf(
      stderr,
      "usage: mivo-bench-convert generate <dir> | ours <png> <svg-out> | check <png> <svg> | bands <png> <n>...\n");
  return 2;
}
