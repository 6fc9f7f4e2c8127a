// Build tool: writes the page-side API script, Qt's own web-channel client
// followed by the shell's wrapper, both inside one function scope so that
// neither leaks globals besides the API object the wrapper defines.
#include <QFile>
#include <QWebChannel>
#include <cstdio>

namespace {

QByteArray read_all(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: webshell-api-script <wrapper.js> <out.js>\n", stderr);
    return 2;
  }
  // The client lives as a resource inside the web-channel library; a live
  // object keeps the library (and so its resources) loaded.
  const QWebChannel keep_library_loaded;
  const QByteArray client = read_all(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  const QByteArray wrapper = read_all(QString::fromLocal8Bit(argv[1]));
  if (client.isEmpty() || wrapper.isEmpty()) {
    std::fputs("webshell-api-script: web-channel client or wrapper missing\n", stderr);
    return 1;
  }
  QFile out(QString::fromLocal8Bit(argv[2]));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    std::fprintf(stderr, "webshell-api-script: cannot write %s\n", argv[2]);
    return 1;
  }
  const QByteArray script = "(function () {\n" + client + "\n" + wrapper + "\n})();\n";
  return out.write(script) == script.size() ? 0 : 1;
}
