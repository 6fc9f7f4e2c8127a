/*
 * Owns one memfd-backed shared memory region and its mapping in this process. create makes a new
 * region of a given size and maps it read-write; adopt takes a descriptor from elsewhere, checks
 * its size and maps it for the requested access. Ownership is move-only: reset unmaps and closes,
 * and a moved-from object is left empty (fd -1, no data, size 0).
 */
#include "daemon/shared_memory.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zorv_mivo::daemon {
namespace {

// Reads errno, so it must run before close, which may change errno; both call sites build the
// error first.
zorv::unexpected<ApiError> failure(const char* what) {
  return zorv::unexpected(ApiError{500, std::string(what) + ": " + std::strerror(errno)});
}

}  // namespace

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    // Releases this object's own mapping and descriptor before taking the other's; the self-check
    // keeps a self-move from emptying it.
    reset();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

SharedMemory::~SharedMemory() { reset(); }

void SharedMemory::reset() {
  if (data_ != nullptr) munmap(data_, size_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  data_ = nullptr;
  size_ = 0;
}

Outcome<SharedMemory> SharedMemory::create(std::size_t bytes) {
  const int fd = memfd_create("mivo-job", MFD_CLOEXEC);
  if (fd < 0) return failure("cannot create shared memory");
  if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    const auto error = failure("cannot size shared memory");
    close(fd);
    return error;
  }
  // A zero-length mmap fails, so an empty region keeps only its descriptor.
  if (bytes == 0) return SharedMemory(fd, nullptr, 0);
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    const auto error = failure("cannot map shared memory");
    close(fd);
    return error;
  }
  return SharedMemory(fd, static_cast<char*>(data), bytes);
}

Outcome<SharedMemory> SharedMemory::adopt(int fd, std::size_t bytes, Access access) {
  struct stat st {};
  // Adopt owns fd from entry: every failure path closes it. A 4096-byte file announced as 8192
  // bytes is rejected here.
  if (fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) < bytes) {
    close(fd);
    return zorv::unexpected(ApiError{500, "shared memory is smaller than announced"});
  }
  if (bytes == 0) return SharedMemory(fd, nullptr, 0);
  const int protection = access == Access::WRITE ? PROT_READ | PROT_WRITE : PROT_READ;
  void* data = mmap(nullptr, bytes, protection, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    const auto error = failure("cannot map shared memory");
    close(fd);
    return error;
  }
  return SharedMemory(fd, static_cast<char*>(data), bytes);
}

}  // namespace zorv_mivo::daemon
