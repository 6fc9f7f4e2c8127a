// A tiny application on the window shell, built only for the window-shell
// integration tests: an in-memory page, a handler for a few test commands and
// a setup step that counts its runs. WEBSHELL_TEST_SETUP_FAILS makes the setup
// step fail; WEBSHELL_TEST_NO_GLOBAL_API switches the global API off.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>

#include "webshell/app.hpp"
#include "zorv_test/files.hpp"

namespace {

using webshell::Invoke;

// Holds the in-memory pages; std::less<> lets find take a string_view path without building a
// string. The index page's inline script calls invoke('echo') before the module script loads and
// keeps the settled result in window.__early, main.js records the type of invoke at module start
// and imports lib.mjs, and bare.html has no head element.
const std::map<std::string, std::string, std::less<>>& files() {
  static const std::map<std::string, std::string, std::less<>> table = {
      {"/index.html",
       "<!doctype html>\n<html lang=\"ko\">\n<head>\n<meta charset=\"utf-8\">\n<title>시험</title>\n"
       "<link rel=\"stylesheet\" href=\"./src/app.css\">\n"
       "<script>window.__early = window.__SHELL__.core.invoke('echo', { early: true })"
       ".then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));</script>\n"
       "<script type=\"module\" src=\"./src/main.js\"></script>\n</head>\n"
       "<body><p id=\"greeting\">안녕하세요</p></body>\n</html>\n"},
      {"/src/app.css", "#greeting { color: rgb(213, 95, 57); }\n"},
      {"/src/main.js",
       "window.__shellAtModuleStart = typeof window.__SHELL__?.core?.invoke;\n"
       "import { answer } from './lib.mjs';\n"
       "window.__imported = answer;\n"},
      {"/src/lib.mjs", "export const answer = 42;\n"},
      {"/bare.html", "<!DOCTYPE html><p id=\"bare\">no head</p>\n"},
  };
  return table;
}

class MemoryStore : public webshell::AssetStore {
 public:
  void setup() override {}
  // Lookups are exact: "/src/app.css" is found, "src/app.css" gives nullopt. A hit returns a copy
  // of the text's bytes.
  std::optional<std::vector<std::uint8_t>> find_file(std::string_view path) const override {
    const auto found = files().find(path);
    if (found == files().end()) return std::nullopt;
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
  }
  // The spans point into the strings of the static table, so they stay valid for the whole run;
  // paths come out in the map's sorted order.
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_files() const override {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> all;
    for (const auto& [path, text] : files()) {
      all.emplace_back(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
    return all;
  }
  // No page gets any CSP hashes.
  std::vector<webshell::CspHashEntry> csp_hashes_for(std::string_view) const override { return {}; }
};

// Grants the seven listed plugin commands, and only to windows matching the glob "main"; the
// remaining Authority arguments are passed empty and false.
webshell::Authority test_authority() {
  webshell::CommandGrants grants;
  webshell::CommandGrant grant;  // a local page in the main window
  grant.windows.push_back(*webshell::Glob::parse("main"));
  for (const char* key : {"plugin:app|identifier", "plugin:app|name", "plugin:app|shell_version", "plugin:app|version",
                          "plugin:menu|new", "plugin:path|join", "plugin:window|title"}) {
    grants[key] = {grant};
  }
  return webshell::Authority(std::move(grants), {}, {}, {}, false);
}

// Each setup run adds one, and the setup_runs command answers with the current count.
std::atomic<int> setup_runs{0};
webshell::App* running_app = nullptr;  // set by the setup step, UI thread only

// Returns true once a test command has been answered and false for any command it does not know.
// "throw" instead lets an exception leave the handler.
bool handle(Invoke&& call) {
  if (call.command == "echo") {
    call.responder.resolve(call.args_json);
    return true;
  }
  if (call.command == "echo_later") {
    // Answered from another thread after the handler has returned.
    const auto parsed = nlohmann::json::parse(call.args_json, nullptr, false);
    // Bad JSON is parsed without throwing into a non-object, so it falls back to 50 ms, as do
    // non-object args and a missing "ms". {"ms":200} waits 200 ms.
    const int delay_ms = parsed.is_object() ? parsed.value("ms", 50) : 50;
    // The responder and args are captured by value, so the detached thread can still resolve after
    // handle has returned.
    std::thread([responder = call.responder, args = call.args_json, delay_ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      responder.resolve(args);
    }).detach();
    return true;
  }
  if (call.command == "setup_runs") {
    call.responder.resolve(std::to_string(setup_runs.load()));
    return true;
  }
  if (call.command == "throw") throw std::runtime_error("thrown by the handler");
  // running_app is null until the setup step has run, and the webview is looked up by the calling
  // page's label. It answers "true" only when that webview exists and eval returned a value.
  if (call.command == "eval") {
    const auto args = nlohmann::json::parse(call.args_json);
    const auto webview = running_app->get_webview(call.webview_label);
    const bool queued = webview && webview->eval(args.at("script").get<std::string>()).has_value();
    call.responder.resolve(queued ? "true" : "false");
    return true;
  }
  return false;
}

// The page-side API script as the build wrote it; the real program compiles
// it in, this test app reads it once at start.
const std::string& api_script() {
  // Read on the first call only; main refuses to start when the text is empty.
  static const std::string text = zorv_test::read_file(WEBSHELL_API_SCRIPT_PATH);
  return text;
}

webshell::AppConfig test_config() {
  webshell::AppConfig config;
  config.product_name = "Shell Test";
  config.version = "2.3.4";
  config.identifier = "org.example.shelltest";
  webshell::WindowConfig window;
  window.title = "Shell Test Window";
  window.width = 640;
  window.height = 480;
  config.app.windows.push_back(window);
  // Not the product's scheme: the shell serves whatever it is given.
  config.app.scheme = {.name = "shelltest", .host = "app.local"};
  // Any value of the variable, even an empty one, turns the global API off.
  config.app.with_global_api = std::getenv("WEBSHELL_TEST_NO_GLOBAL_API") == nullptr;
  return config;
}

}  // namespace

int main(int argc, char** argv) {
  if (api_script().empty()) {
    std::fputs("shell test app: the page-side API script is missing\n", stderr);
    return 1;
  }
  webshell::AppContext context{
      .config = test_config(),
      .package = {.name = "Shell Test",
                  .version = *webshell::Version::parse("2.3.4"),
                  .authors = "",
                  .description = "",
                  .crate_name = "shell-test"},
      .app_icon = std::nullopt,
      .default_window_icon = {},
      .authority = test_authority(),
      .assets = std::make_unique<MemoryStore>(),
      .api_scripts = {api_script()},
  };

  // The exit codes are kept apart: 102 for an exception out of run, 101 for a failing status, 1
  // for a missing script, 0 otherwise.
  webshell::Status status;
  try {
    status = webshell::Builder()
                 .invoke_handler(handle)
                 .setup([](webshell::App& app) -> webshell::Status {
                   // Set before anything can fail, so eval works even in a run whose setup then
                   // reports an error.
                   running_app = &app;
                   ++setup_runs;
                   // The error comes back as the status of run, so the process ends with 101.
                   if (std::getenv("WEBSHELL_TEST_SETUP_FAILS") != nullptr) {
                     return zorv::unexpected(webshell::Error{"told to fail"});
                   }
                   // Adds one to window.__fromSetup in the main page on each setup run that finds
                   // the "main" webview.
                   if (const auto webview = app.get_webview("main")) {
                     (void)webview->eval("window.__fromSetup = (window.__fromSetup || 0) + 1;");
                   }
                   return {};
                 })
                 .run(std::move(context), argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell test app: exception: %s\n", e.what());
    return 102;
  }
  if (!status) {
    std::fprintf(stderr, "shell test app: %s\n", status.error().message.c_str());
    return 101;
  }
  return 0;
}
