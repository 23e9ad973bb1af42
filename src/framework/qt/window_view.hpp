#pragma once
// The web view of one window: a page whose scripts wait for the document they are meant for.
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <vector>

class QCloseEvent;
class QWebEngineProfile;

namespace fw::qt {

// Tells its view when a new main-frame document has been created and when it has been parsed.
class WindowPage final : public QWebEnginePage {
 public:
  WindowPage(QWebEngineProfile* profile, QObject* parent);

  enum class Document { Created, Parsed };
  std::function<void(Document)> on_document;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;
};

class WindowView final : public QWebEngineView {
 public:
  explicit WindowView(QWebEngineProfile* profile);

  std::function<bool()> on_close;  // true keeps the window open

  // A script asked for while a navigation is under way would land in the document being replaced: it waits until
  // the new document has been created and parsed, not for its images and frames. A load from elsewhere that keeps
  // it waiting too long (a server that stalls before the document ends) is stopped, and the script runs in what the
  // window then shows.
  void run_script(const QString& script);
  void load(const QUrl& url);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void hold();
  void release();
  void stop_stalled();

  WindowPage* page_;
  bool holding_ = false;
  bool created_ = false;  // the document of the navigation being held for exists
  bool stopped_ = false;  // that navigation was stopped before its document was complete
  QUrl loading_;          // the address of the load under way
  QTimer stall_;          // runs while scripts wait
  std::vector<QString> pending_;
};

}  // namespace fw::qt
