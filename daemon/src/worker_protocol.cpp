/*
 * Sends and receives each daemon–worker record as a single sendmsg or recvmsg on the socket pair,
 * with at most one descriptor attached as SCM_RIGHTS data. Both calls retry when interrupted, and
 * a record counts only when exactly its size moves.
 */
#include "worker_protocol.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zorv_mivo::daemon::worker_protocol {

// strnlen keeps the view inside the buffer even when a peer's message has no terminator.
std::string_view Report::text() const { return {message, strnlen(message, sizeof message)}; }

void Report::set_text(std::string_view text) {
  // One byte is kept for the terminator, so 2000 characters become 1023.
  const auto n = std::min(text.size(), sizeof message - 1);
  std::memcpy(message, text.data(), n);
  message[n] = '\0';
}

bool send_message(int socket, const void* data, std::size_t size, int fd) {
  iovec io{const_cast<void*>(data), size};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&msg);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a gone peer into a failed send instead of SIGPIPE.
    sent = sendmsg(socket, &msg, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(size);
}

bool receive_message(int socket, void* data, std::size_t size, int& fd) {
  fd = -1;
  iovec io{data, size};
  msghdr msg{};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t received;
  do {
    // Received descriptors are close-on-exec, so workers started later never inherit them.
    received = recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  // The descriptor is read before the size check, so a failed receive closes it instead of leaking
  // it.
  for (cmsghdr* header = CMSG_FIRSTHDR(&msg); header != nullptr; header = CMSG_NXTHDR(&msg, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS)
      std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  }
  // A closed peer (0 bytes) or truncated data or control fails.
  if (received == static_cast<ssize_t>(size) && (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0) return true;
  if (fd >= 0) close(fd);
  fd = -1;
  return false;
}

}  // namespace zorv_mivo::daemon::worker_protocol
