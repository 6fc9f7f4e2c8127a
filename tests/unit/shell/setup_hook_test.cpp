// The setup step offers the start-up script to the main web view once.
#include "shell/setup_hook.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// A window with the label "main" whose web-view flag the test chooses.
struct FakeWindow : webshell::Window {
  explicit FakeWindow(bool webview_window) : webview_window_(webview_window) {}
  std::string label() const override { return "main"; }
  bool is_webview_window() const override { return webview_window_; }
  bool webview_window_;
};

// Records every script passed to eval, then succeeds or fails as the test asks.
struct FakeWebview : webshell::Webview {
  FakeWebview(std::shared_ptr<FakeWindow> window, bool eval_fails)
      : window_(std::move(window)), eval_fails_(eval_fails) {}
  std::string label() const override { return "main"; }
  std::shared_ptr<webshell::Window> window() const override { return window_; }
  webshell::Status eval(std::string script) const override {
    // Recorded before any failure, so a failed eval still counts as one attempt.
    evaluated.push_back(std::move(script));
    if (eval_fails_) return zorv::unexpected(webshell::Error{"cannot queue"});
    return {};
  }
  std::shared_ptr<FakeWindow> window_;
  bool eval_fails_;
  // mutable because eval is a const override.
  mutable std::vector<std::string> evaluated;
};

struct FakeApp : webshell::App {
  // Returns nullptr for an unknown label, which is the case where no main web view exists.
  std::shared_ptr<webshell::Webview> get_webview(std::string_view label) const override {
    const auto it = webviews.find(std::string(label));
    return it == webviews.end() ? nullptr : it->second;
  }
  std::map<std::string, std::shared_ptr<FakeWebview>> webviews;
};

// Carries an escaped quote so the test can see the script is passed on unchanged.
const std::string SCRIPT = "window.__ZORV_MIVO__ = { apiBase: 'http://127.0.0.1:9860', session: 'it\\'s' };";

FakeApp app_with(const std::string& label, bool webview_window, bool eval_fails = false) {
  FakeApp app;
  // The window and web view are shared_ptrs, so copies of the app see the same evaluated list.
  app.webviews[label] = std::make_shared<FakeWebview>(std::make_shared<FakeWindow>(webview_window), eval_fails);
  return app;
}

TEST(SetupHook, EvaluatesTheScriptInTheMainWebviewOnce) {
  auto app = app_with("main", true);
  auto hook = zorv_mivo::make_setup_hook(SCRIPT);
  EXPECT_TRUE(hook(app).has_value());
  EXPECT_TRUE(hook(app).has_value());
  // Running the copy must not evaluate again. The single entry checked below proves the copy and
  // the original share one spent state.
  auto copy = hook;  // a copy shares the one-shot text
  EXPECT_TRUE(copy(app).has_value());
  EXPECT_EQ(app.webviews["main"]->evaluated, std::vector<std::string>{SCRIPT});
}

TEST(SetupHook, SucceedsWithoutEvaluatingWhenThereIsNoMainWebviewWindow) {
  const struct {
    const char* name;
    FakeApp app;
  } cases[] = {
      {"no web view at all", FakeApp{}},
      {"only another label", app_with("other", true)},
      {"main is not a web-view window", app_with("main", false)},
  };
  // Copying c keeps the shared web views, so the emptiness check below sees any eval made during
  // the hook call.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(zorv_mivo::make_setup_hook(SCRIPT)(c.app).has_value());
    for (const auto& [label, webview] : c.app.webviews) EXPECT_TRUE(webview->evaluated.empty());
  }
}

// A failed eval is still tried exactly once, and the hook still reports success.
TEST(SetupHook, IgnoresAnEvaluationThatCannotBeQueued) {
  auto app = app_with("main", true, /*eval_fails=*/true);
  EXPECT_TRUE(zorv_mivo::make_setup_hook(SCRIPT)(app).has_value());
  EXPECT_EQ(app.webviews["main"]->evaluated.size(), 1u);
}

}  // namespace
