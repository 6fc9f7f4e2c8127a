#pragma once
// Handles the downloads the profile's pages start (a link with a download
// name): the engine writes nothing itself; a data: URL's content is saved as
// a new file in the user's download folder, without a dialog. Failures have
// no page to go to, so they go to the application's error handler.
#include <QObject>

#include "webshell/app.hpp"

class QWebEngineDownloadRequest;
class QWebEngineProfile;

namespace webshell {

class DownloadSaver : public QObject {
  Q_OBJECT

 public:
  DownloadSaver(QWebEngineProfile& profile, ErrorHandler report);

 private:
  void save(QWebEngineDownloadRequest& request) const;

  ErrorHandler report_;
};

}  // namespace webshell
