/*
 * Answers each request the engine makes on the application's scheme. A request for another host,
 * or for a path the asset store does not hold, fails as not found. Otherwise the stored bytes are
 * sent with a content type chosen from the path's extension. HTML is first passed through
 * insert_head_scripts with the API scripts given at construction; every other type goes out byte
 * for byte.
 */
#include "app_scheme_handler.hpp"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>

#include "content_type.hpp"
#include "head_scripts.hpp"

namespace webshell {

AppSchemeHandler::AppSchemeHandler(const AssetStore& store, std::vector<std::string_view> api_scripts, std::string host,
                                   QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), store_(store), api_scripts_(std::move(api_scripts)), host_(std::move(host)) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host().toStdString() != host_) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  const std::string path = url.path(QUrl::FullyDecoded).toStdString();
  auto file = store_.find_file(path);
  if (!file) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }

  const std::string_view type = content_type_for(path);
  QByteArray body;
  // The test is on the prefix of the full type, so both ".html" and ".htm" files, which map to
  // "text/html; charset=utf-8", take the scripts.
  if (type.starts_with("text/html")) {
    const std::string_view html(reinterpret_cast<const char*>(file->data()), file->size());
    const std::string document = insert_head_scripts(html, api_scripts_);
    body = QByteArray(document.data(), static_cast<qsizetype>(document.size()));
  } else {
    body = QByteArray(reinterpret_cast<const char*>(file->data()), static_cast<qsizetype>(file->size()));
  }
  // The job owns the reply device and deletes it with itself.
  auto* reply = new QBuffer(job);
  reply->setData(body);
  job->reply(QByteArray(type.data(), static_cast<qsizetype>(type.size())), reply);
}

}  // namespace webshell
