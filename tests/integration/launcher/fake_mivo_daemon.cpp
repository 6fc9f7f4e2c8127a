// A stand-in for mivo-daemon, driven by environment variables:
//   FAKE_DAEMON_MODE       exit | signal | silent | unavailable | healthy
//   FAKE_DAEMON_EXIT_CODE  exit code for "exit"
//   FAKE_DAEMON_PORT       port on 127.0.0.1 for "unavailable" and "healthy"
//   FAKE_DAEMON_DELAY_MS   "healthy": how long to wait before listening
//   FAKE_DAEMON_PID_FILE   where to write its process id first
//   FAKE_DAEMON_REPORT     where to write how it was started
// "healthy" writes MIVO_GUI_HOME/gui-session before it answers /health and
// admits only that token on /v1/status, like the real daemon.
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include "zorv_test/loopback.hpp"

namespace {

std::string env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

std::string stream_target(int fd) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
}

void write_report(int argc) {
  const std::string path = env("FAKE_DAEMON_REPORT");
  if (path.empty()) return;
  struct sigaction pipe_action {};
  sigaction(SIGPIPE, nullptr, &pipe_action);
  std::ofstream out(path);
  out << "argc=" << argc << "\n"
      << "stdin=" << stream_target(0) << "\n"
      << "stdout=" << stream_target(1) << "\n"
      << "stderr=" << stream_target(2) << "\n"
      << "sigpipe_default=" << (pipe_action.sa_handler == SIG_DFL) << "\n"
      << "cwd=" << std::filesystem::current_path().string() << "\n"
      << "cef_path=" << env("CEF_PATH", "<unset>") << "\n"
      << "inherited_fd_open=" << (fcntl(std::stoi(env("FAKE_DAEMON_PROBE_FD", "-1")), F_GETFD) != -1) << "\n"
      << "own_session=" << (getsid(0) == getpid()) << "\n";
}

int serve(int port, bool healthy) {
  httplib::Server server;
  const std::string token = "fake-token-" + std::to_string(getpid());
  if (healthy) {
    std::ofstream(std::filesystem::path(env("MIVO_GUI_HOME")) / "gui-session") << token << "\n";
  }
  server.Get("/health", [healthy](const httplib::Request&, httplib::Response& res) {
    if (!healthy) {
      res.status = 503;
      return;
    }
    res.set_content(R"({"ok":true,"product":"zorv-mivo","desktop_protocol":1})", "application/json");
  });
  server.Get("/v1/status", [token](const httplib::Request& req, httplib::Response& res) {
    res.status = req.get_header_value("X-Mivo-Gui-Session") == token ? 200 : 401;
  });
  zorv_test::allow_quick_rebind(server);
  return server.listen("127.0.0.1", port) ? 0 : 2;
}

}  // namespace

int main(int argc, char**) {
  if (const std::string pid_file = env("FAKE_DAEMON_PID_FILE"); !pid_file.empty()) {
    std::ofstream(pid_file) << getpid() << "\n";
  }
  write_report(argc);
  const std::string mode = env("FAKE_DAEMON_MODE");
  const int port = std::atoi(env("FAKE_DAEMON_PORT", "0").c_str());
  if (mode == "signal") std::raise(SIGTERM);
  if (mode == "exit") return std::atoi(env("FAKE_DAEMON_EXIT_CODE", "0").c_str());
  if (mode == "unavailable") return serve(port, false);
  if (mode == "healthy") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(env("FAKE_DAEMON_DELAY_MS", "0").c_str())));
    return serve(port, true);
  }
  // "silent" and anything else: alive, never listening.
  for (;;) pause();
}
