// Preloaded into the program by the saving test: a disk whose fsync takes as
// long as the test wants. While the FIFO that SLOW_FSYNC_GATE names exists,
// fsync of a download's temporary file first opens it for reading, which
// waits until the test opens it for writing, and reads until the test closes
// it. Every other fsync, in the program and the engine's helpers, is passed on.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool is_download_part(int fd) {
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), target, sizeof target);
  if (length <= 0) return false;
  const std::string_view path(target, static_cast<std::size_t>(length));
  return path.find("/.download-") != std::string_view::npos && path.ends_with(".part");
}

void wait_at(const char* gate) {
  struct stat info {};
  if (stat(gate, &info) != 0 || !S_ISFIFO(info.st_mode)) return;
  const int fd = open(gate, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
  if (const char* gate = std::getenv("SLOW_FSYNC_GATE"); gate != nullptr && is_download_part(fd)) wait_at(gate);
  return real(fd);
}
