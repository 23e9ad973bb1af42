// The baseline of the start-up benchmark: the least a Qt WebEngine program needs to show one page from a custom
// scheme in a window of the shell's size. Usage: zb_bench_minimal_webview PATH/TO/index.html
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <cstdio>

namespace {

// Answers every request on the custom scheme from one page held in memory. Only the path
// /index.html is served; anything else fails as not found.
class PageHandler final : public QWebEngineUrlSchemeHandler {
 public:
  PageHandler(QByteArray page, QObject* parent) : QWebEngineUrlSchemeHandler(parent), page_(std::move(page)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    if (job->requestUrl().path() != QLatin1String("/index.html")) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    // The buffer is parented to the job, so Qt deletes it together with the job once the reply is
    // done.
    auto* buf = new QBuffer(job);
    buf->setData(page_);
    buf->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html"), buf);
  }

 private:
  QByteArray page_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH/TO/index.html\n", argv[0]);
    return 2;
  }
  QFile file(QString::fromLocal8Bit(argv[1]));
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const QByteArray page = file.readAll();

  QWebEngineUrlScheme scheme("zbapp");
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);

  QWebEngineView view;
  // Parented to the view, so the view owns and deletes the handler.
  view.page()->profile()->installUrlSchemeHandler("zbapp", new PageHandler(page, &view));
  view.resize(980, 720);
  view.setWindowTitle(QStringLiteral("minimal"));
  view.setUrl(QUrl(QStringLiteral("zbapp://localhost/index.html")));
  view.show();
  return app.exec();
}
