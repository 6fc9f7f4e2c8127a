// The baseline of the start-up benchmark: a bare Qt WebEngine window at the
// program's size showing one HTML file from disk, nothing else.
//   bare-webengine-window <file.html>
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  QWebEngineView view;
  view.resize(1100, 740);
  view.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
  view.show();
  return app.exec();
}
