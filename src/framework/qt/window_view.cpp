#include "window_view.hpp"

#include <QCloseEvent>
#include <QUuid>
#include <QWebEngineLoadingInfo>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <utility>

#include "qt_backend.hpp"

namespace fw::qt {
namespace {

// How long a script waits for a document from elsewhere before its load is stopped: the error block is due within
// about a second of the failure.
constexpr int kStallMs = 500;

// A document stopped while its HTML was still arriving may lack the elements the parser adds at its end.
const QString kCompleteDocument = QStringLiteral(
    "if (!document.documentElement) document.appendChild(document.createElement('html'));"
    "if (!document.body) document.documentElement.appendChild(document.createElement('body'));");

// The page's own scripts cannot see the isolated world's source, so they cannot fake these notes.
const QString& note_token() {
  static const QString token = QStringLiteral("zb-document-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  return token;
}

QWebEngineScript note_script(QWebEngineScript::InjectionPoint point, const QString& what) {
  QWebEngineScript script;
  script.setName(QStringLiteral("zb-document-") + what);
  script.setInjectionPoint(point);
  script.setWorldId(QWebEngineScript::ApplicationWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(QStringLiteral("console.log('%1 %2');").arg(note_token(), what));
  return script;
}

}  // namespace

WindowPage::WindowPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
  scripts().insert(note_script(QWebEngineScript::DocumentCreation, QStringLiteral("created")));
  scripts().insert(note_script(QWebEngineScript::DocumentReady, QStringLiteral("parsed")));
}

void WindowPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                          const QString& source) {
  const QString& token = note_token();
  if (message.size() > token.size() && message.startsWith(token)) {
    const QStringView what = QStringView(message).mid(token.size() + 1);
    if (on_document && what == QLatin1String("created")) on_document(Document::Created);
    if (on_document && what == QLatin1String("parsed")) on_document(Document::Parsed);
    return;
  }
  QWebEnginePage::javaScriptConsoleMessage(level, message, line, source);
}

WindowView::WindowView(QWebEngineProfile* profile) : page_(new WindowPage(profile, this)) {
  setPage(page_);
  stall_.setSingleShot(true);
  stall_.setInterval(kStallMs);
  connect(&stall_, &QTimer::timeout, this, [this] { stop_stalled(); });
  connect(page_, &QWebEnginePage::loadStarted, this, [this] { hold(); });
  connect(page_, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) loading_ = info.url();
  });
  // A failed load may show an error page that never sends its notes.
  connect(page_, &QWebEnginePage::loadFinished, this, [this](bool) { release(); });
  page_->on_document = [this](WindowPage::Document d) {
    if (!holding_) return;
    // A document that only reports being parsed was created before the navigation began: the one being replaced.
    if (d == WindowPage::Document::Created) created_ = true;
    if (d == WindowPage::Document::Parsed && created_) release();
  };
}

void WindowView::run_script(const QString& script) {
  if (holding_) {
    pending_.push_back(script);
    if (!stall_.isActive()) stall_.start();
    return;
  }
  page_->runJavaScript(script);
}

void WindowView::load(const QUrl& url) {
  hold();
  loading_ = url;
  setUrl(url);
}

void WindowView::hold() {
  holding_ = true;
  created_ = false;
}

void WindowView::release() {
  holding_ = false;
  created_ = false;
  stall_.stop();
  if (std::exchange(stopped_, false)) page_->runJavaScript(kCompleteDocument);
  for (const auto& script : std::exchange(pending_, {})) page_->runJavaScript(script);
}

// The application's own pages come from memory and always finish. A stopped load ends in loadFinished, which
// releases the scripts into the document shown then: the one before the navigation, or the new one as far as it got.
void WindowView::stop_stalled() {
  if (!holding_ || loading_.scheme() == QLatin1String(kAssetScheme)) return;
  stopped_ = true;
  page_->triggerAction(QWebEnginePage::Stop);
}

void WindowView::closeEvent(QCloseEvent* event) {
  // A copy: the handler may clear on_close while it runs.
  const auto handler = on_close;
  if (handler && handler()) {
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace fw::qt
