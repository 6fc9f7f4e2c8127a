// Process entry of zorv-mivo: the launcher's start-up, then the hand-over of
// the main thread to the window shell.
#include <pthread.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "launcher/launcher.hpp"
#include "shell/app_context.hpp"
#include "shell/invoke_handler.hpp"
#include "shell/setup_hook.hpp"
#include "webshell/app.hpp"
#include "webshell/remote_debugging.hpp"

namespace zorv_mivo {
namespace {

constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;
constexpr const char* CONTEXT_THREAD_NAME = "gen-app-context";

void report(const std::string& message) {
  std::fprintf(stderr, "zorv-mivo: %s\n", message.c_str());
  std::fflush(stderr);
}

// A launcher step's failure: its message alone on one line, then status 1.
int fail_start(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  return 1;
}

// An unrecoverable failure after the launcher's steps: the message, then 101.
[[noreturn]] void die(const std::string& message) {
  report(message);
  std::_Exit(101);
}

// The reason on one line: Qt's fatal messages span several.
std::string one_line(std::string_view text) {
  std::string line;
  for (const char c : text) {
    const bool blank = c == '\n' || c == '\r' || c == ' ' || c == '\t';
    if (!blank)
      line += c;
    else if (!line.empty() && line.back() != ' ')
      line += ' ';
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

[[noreturn]] void die_running(std::string_view reason) { die("error while running ZORV Mivo: " + one_line(reason)); }

// An exception that reaches a frame it may not pass (Qt's event handling has
// some) ends the process here instead of aborting it.
[[noreturn]] void end_on_terminate() {
  std::string reason = "terminated";
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
      reason = "an unknown exception";
    }
  }
  die_running(reason);
}

void* build_context(void* slot) {
  auto& context = *static_cast<std::optional<webshell::AppContext>*>(slot);
  try {
    context.emplace(build_app_context());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "thread '%s' ended abnormally: %s\n", CONTEXT_THREAD_NAME, e.what());
  } catch (...) {
    std::fprintf(stderr, "thread '%s' ended abnormally\n", CONTEXT_THREAD_NAME);
  }
  return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack,
// joined at once: the main thread does nothing meanwhile.
webshell::AppContext build_context_on_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_STACK_SIZE);
  std::optional<webshell::AppContext> context;
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, build_context, &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) die(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, CONTEXT_THREAD_NAME);
  pthread_join(thread, nullptr);
  if (!context) die("the creation of the generated application context ended abnormally");
  return std::move(*context);
}

webshell::Status run_window(webshell::Builder builder, webshell::AppContext context, int& argc, char** argv) {
  try {
    return std::move(builder).run(std::move(context), argc, argv);
  } catch (const std::exception& e) {
    return zorv::unexpected(webshell::Error{e.what()});
  } catch (...) {
    return zorv::unexpected(webshell::Error{"an unknown exception"});
  }
}

// Configures the window shell with the command handler, the setup step
// (which takes the page script) and where its failures go, then hands it the
// main thread with the process's arguments. Every way the run can fail ends
// in the same line and status.
void run_app_window(std::string init_script, int& argc, char** argv) {
  webshell::Builder builder = webshell::Builder()
                                  .invoke_handler(make_invoke_handler())
                                  .setup(make_setup_hook(std::move(init_script)))
                                  .on_error([](const webshell::Error& error) { report(error.message); })
                                  .on_fatal([](const webshell::Error& error) { die_running(error.message); });
  webshell::AppContext context = build_context_on_thread();
  std::set_terminate(end_on_terminate);
  const webshell::Status status = run_window(std::move(builder), std::move(context), argc, argv);
  if (!status) die_running(status.error().message);
}

}  // namespace

// argc and argv are main's own: the window shell's Qt application refers to
// them for as long as it lives.
int main(int& argc, char** argv) {
  auto init_script = prepare_start(webshell::REMOTE_DEBUGGING_VARIABLE);
  if (!init_script) return fail_start(init_script.error().message);
  run_app_window(std::move(init_script.value()), argc, argv);
  return 0;
}

}  // namespace zorv_mivo

int main(int argc, char** argv) {
  // A write to a closed connection then fails as that write's error.
  std::signal(SIGPIPE, SIG_IGN);
  return zorv_mivo::main(argc, argv);
}
