#pragma once
// Serves the application's files under mivo://localhost/ from its asset store.
#include <QWebEngineUrlSchemeHandler>
#include <string_view>
#include <vector>

#include "webshell/assets.hpp"

namespace webshell {

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  AppSchemeHandler(const AssetStore& store, std::vector<std::string_view> api_scripts, QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetStore& store_;
  std::vector<std::string_view> api_scripts_;
};

}  // namespace webshell
