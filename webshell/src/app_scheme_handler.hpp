#pragma once
// Serves the application's files under <scheme>://<host>/ from its asset
// store.
#include <QWebEngineUrlSchemeHandler>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/assets.hpp"

namespace webshell {

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  AppSchemeHandler(const AssetStore& store, std::vector<std::string_view> api_scripts, std::string host,
                   QObject* parent);
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetStore& store_;
  std::vector<std::string_view> api_scripts_;
  std::string host_;
};

}  // namespace webshell
