#pragma once
// Handles the downloads the profile's pages start (a link with a download
// name): the engine writes nothing itself. What the application saves, a
// data: URL of one of its download types started by its own page, is written
// on a worker thread as a new file in the user's download folder, without a
// dialog, so the window answers meanwhile; everything else is refused. A
// failure goes to the application's error handler and, as an event, to the
// page that started the save.
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <string>
#include <vector>

#include "webshell/app.hpp"

class QWebEngineDownloadRequest;
class QWebEnginePage;
class QWebEngineProfile;

namespace webshell {

// Why a save failed, as the page's event tells it (see DownloadType).
struct SaveFailure {
  std::string file;
  std::string reason;
  std::string message;
};

class DownloadSaver : public QObject {
  Q_OBJECT

 public:
  DownloadSaver(QWebEngineProfile& profile, SchemeConfig scheme, std::vector<DownloadType> types, ErrorHandler report);
  // Waits for the saves under way: a file once asked for is written whole.
  ~DownloadSaver() override;

 private:
  void start(QWebEngineDownloadRequest& request);
  void tell(const QPointer<QWebEnginePage>& page, const SaveFailure& failure) const;

  SchemeConfig scheme_;
  std::vector<DownloadType> types_;
  ErrorHandler report_;
  // One thread: saves happen in the order they were asked for.
  QThreadPool pool_;
};

}  // namespace webshell
