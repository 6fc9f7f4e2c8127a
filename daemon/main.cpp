// mivo-daemon: the local conversion service. Settings come from the
// environment; it writes nothing to stdout and to stderr only when it cannot start.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "daemon/config.hpp"
#include "daemon/conversion_worker.hpp"
#include "daemon/server.hpp"

using zorv_mivo::daemon::Daemon;

int main(int argc, char** argv) {
  // Buffers of a megabyte and more (images, documents, replies) are mapped on
  // their own and unmapped when freed, instead of glibc raising the threshold
  // and keeping them in its heaps after the first large conversion.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // The daemon starts its conversion workers as itself with this flag.
  if (argc == 2 && argv[1] == zorv_mivo::daemon::WORKER_FLAG) return zorv_mivo::daemon::run_conversion_worker();
  // A client that hangs up mid-reply must fail that write, not end the daemon.
  signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT are taken by one waiting thread; every other thread,
  // the server's included, inherits this mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto config = zorv_mivo::daemon::load_config();
  if (!config) {
    std::fprintf(stderr, "mivo-daemon: %s\n", config.error().message.c_str());
    return config.error().exit_code;
  }
  auto daemon = Daemon::open(*config);
  if (!daemon) {
    std::fprintf(stderr, "mivo-daemon: %s\n", daemon.error().message.c_str());
    return daemon.error().exit_code;
  }
  Daemon& running = **daemon;
  std::atomic<bool> finished{false};
  // The first signal winds the daemon down; a second one ends the process at
  // once, whatever still runs.
  std::thread waiter([&running, &stop_signals, &finished] {
    int received = 0;
    sigwait(&stop_signals, &received);
    running.stop();
    sigwait(&stop_signals, &received);
    if (!finished) _exit(0);
  });
  running.run();
  daemon->reset();  // waits for conversions that outran the grace
  finished = true;
  pthread_kill(waiter.native_handle(), SIGTERM);  // release the waiting thread
  waiter.join();
  return 0;
}
