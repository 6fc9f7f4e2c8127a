#pragma once
// Memory that two processes map at once: an anonymous memory file (memfd)
// and its mapping, handed to another process as a file descriptor.
#include <cstddef>
#include <span>
#include <string_view>

#include "daemon/outcome.hpp"

namespace zorv_mivo::daemon {

class SharedMemory {
 public:
  SharedMemory() = default;
  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  // A new memory file of `bytes`, mapped for writing.
  static Outcome<SharedMemory> create(std::size_t bytes);
  // Maps the first `bytes` of the memory file `fd` for reading, or for
  // writing too; takes `fd`.
  enum class Access { READ, WRITE };
  static Outcome<SharedMemory> adopt(int fd, std::size_t bytes, Access access = Access::READ);

  std::span<char> bytes() { return {data_, size_}; }
  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  // The memory file, to pass to another process (-1 when empty).
  int fd() const { return fd_; }

 private:
  SharedMemory(int fd, char* data, std::size_t size) : fd_(fd), data_(data), size_(size) {}
  void reset();

  int fd_ = -1;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace zorv_mivo::daemon
