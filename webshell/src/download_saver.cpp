/*
 * Turns every download the profile starts into either a saved file or a reported failure. start
 * cancels the engine's own download at once, checks that the application's page asked for it, then
 * queues save_download on the one-thread pool. That worker checks the data: URL against the
 * allowed types, finds the download folder and writes a new file. A failure returns to this
 * object's thread through a queued call to tell, which reports it and, if the page is still the
 * application's, fires a page event.
 */
#include "download_saver.hpp"

#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <optional>

#include "app_page.hpp"
#include "ascii_case.hpp"
#include "data_url.hpp"
#include "download_folder.hpp"
#include "file_name.hpp"
#include "new_file.hpp"

namespace webshell {
namespace {

constexpr const char* FAILED_EVENT = "webshell-download-failed";

// Maps the error number of a save to the short reason in the page event; any unlisted number,
// including the 0 for a name that is not plain, becomes "other".
std::string reason_of(int error) {
  switch (error) {
    case EACCES:
    case EPERM: return "permission";
    case EROFS: return "read-only";
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return "no-space";
    case ENOTDIR:
    case ENOENT:
    case EEXIST:
    case ELOOP: return "no-folder";
    default: return "other";
  }
}

bool has_extension(std::string_view file, std::string_view extension) {
  // Needs at least one byte before the dot: "x.svg" has extension "svg", but ".svg" alone does
  // not.
  return file.size() > extension.size() && file[file.size() - extension.size() - 1] == '.' &&
         equals_ignoring_case(file.substr(file.size() - extension.size()), extension);
}

// The file's content when it is a data: URL of one of the download types,
// under a name with that type's extension.
zorv::expected<std::string, std::string> content_to_save(const std::string& url, const std::string& file,
                                                         const std::vector<DownloadType>& types) {
  const std::string type = data_url_media_type(url);
  // The URL's type is already in lower case here, and the first entry with an equal media_type
  // decides the outcome.
  for (const auto& allowed : types) {
    if (allowed.media_type != type) continue;
    // Example: an "image/svg+xml" URL with file "a.png" is refused even though its type is
    // allowed.
    if (!has_extension(file, allowed.extension))
      return zorv::unexpected(type + " is saved only as ." + allowed.extension);
    auto content = data_url_content(url);
    if (!content) return zorv::unexpected(std::string("its data: URL is malformed"));
    return std::move(*content);
  }
  return zorv::unexpected(std::string("it is not a data: URL of a type that the application saves"));
}

// Runs on the worker thread; nothing when the file was saved.
std::optional<SaveFailure> save_download(const QUrl& url, const std::string& file,
                                         const std::vector<DownloadType>& types) {
  // toEncoded keeps the percent escapes, which data_url_content decodes itself.
  const auto content = content_to_save(url.toEncoded().toStdString(), file, types);
  if (!content) return SaveFailure{file, "refused", "could not save " + file + ": " + content.error()};
  const auto folder = download_folder();
  if (!folder) return SaveFailure{file, "no-folder", "could not save " + file + ": " + folder.error().message};
  const auto saved = save_new_file(folder.value(), file, content.value());
  if (!saved) return SaveFailure{file, reason_of(saved.error().number), saved.error().message};
  return std::nullopt;
}

}  // namespace

DownloadSaver::DownloadSaver(QWebEngineProfile& profile, SchemeConfig scheme, std::vector<DownloadType> types,
                             ErrorHandler report)
    : scheme_(std::move(scheme)), types_(std::move(types)), report_(std::move(report)) {
  pool_.setMaxThreadCount(1);
  connect(&profile, &QWebEngineProfile::downloadRequested, this,
          [this](QWebEngineDownloadRequest* request) { start(*request); });
}

DownloadSaver::~DownloadSaver() { pool_.waitForDone(); }

void DownloadSaver::start(QWebEngineDownloadRequest& request) {
  // Cancelled before any check, so the engine writes nothing for refused requests either.
  request.cancel();
  const std::string file = clean_file_name(request.suggestedFileName().toStdString());
  // The QPointer becomes null if the page goes away before a failure comes back, and tell checks
  // for that.
  const QPointer<QWebEnginePage> page(request.page());
  if (page.isNull() || !is_app_url(page->url(), scheme_) || request.isSavePageDownload()) {
    tell(nullptr, {file, "refused", "could not save " + file + ": it was not asked for by the application's page"});
    return;
  }
  // The URL carries the whole file: it is decoded and written on the worker.
  pool_.start([this, page, url = request.url(), file] {
    auto failure = save_download(url, file, types_);
    // A successful save sends nothing back: no event and no message.
    if (!failure) return;
    // Queued so that tell, and the page's runJavaScript, run on this object's thread rather than
    // the worker's.
    QMetaObject::invokeMethod(
        this, [this, page, failure = std::move(*failure)] { tell(page, failure); }, Qt::QueuedConnection);
  });
}

void DownloadSaver::tell(const QPointer<QWebEnginePage>& page, const SaveFailure& failure) const {
  // The message holds the page-chosen file name, so it is escaped before it reaches the handler.
  if (report_) report_(Error{escaped_for_terminal(failure.message)});
  // Checked again because the page may have navigated away from the application's scheme while the
  // save ran.
  if (page.isNull() || !is_app_url(page->url(), scheme_)) return;
  const nlohmann::json detail = {{"file", failure.file}, {"reason", failure.reason}, {"message", failure.message}};
  // ensure_ascii escapes all non-ASCII, and the replace handler turns invalid UTF-8 into
  // replacement characters instead of throwing, so the script text is plain ASCII.
  const std::string script = std::string("window.dispatchEvent(new CustomEvent(\"") + FAILED_EVENT +
                             "\", { detail: " + detail.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
                             " }));";
  page->runJavaScript(QString::fromStdString(script));
}

}  // namespace webshell
