#include "download_saver.hpp"

#include <QStandardPaths>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <filesystem>

#include "data_url.hpp"
#include "new_file.hpp"

namespace webshell {
namespace {

// The XDG user-dirs download directory when the user's configuration names
// one, else ~/Downloads.
Result<std::filesystem::path> download_folder() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) return zorv::unexpected(Error{"there is no download folder"});
  return std::filesystem::path(folder.toStdString());
}

Status save_content(const QUrl& url, const std::string& name) {
  if (url.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) != 0) {
    return zorv::unexpected(
        Error{"could not save " + name + ": only data: URLs are saved, not " + url.scheme().toStdString() + ":"});
  }
  const auto content = data_url_content(url.toEncoded().toStdString());
  if (!content) return zorv::unexpected(Error{"could not save " + name + ": its data: URL is malformed"});
  const auto folder = download_folder();
  if (!folder) return zorv::unexpected(Error{"could not save " + name + ": " + folder.error().message});
  const auto saved = save_new_file(folder.value(), name, *content);
  if (!saved) return zorv::unexpected(saved.error());
  return {};
}

}  // namespace

DownloadSaver::DownloadSaver(QWebEngineProfile& profile, ErrorHandler report) : report_(std::move(report)) {
  connect(&profile, &QWebEngineProfile::downloadRequested, this,
          [this](QWebEngineDownloadRequest* request) { save(*request); });
}

void DownloadSaver::save(QWebEngineDownloadRequest& request) const {
  request.cancel();
  const Status saved = save_content(request.url(), request.suggestedFileName().toStdString());
  if (!saved && report_) report_(saved.error());
}

}  // namespace webshell
