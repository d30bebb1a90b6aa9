// The host side shared by the program's own pages (the terminal page, the editor page): a Qt
// WebEngine view with a profile of its own that keeps nothing on disk, a scheme handler that
// serves the page's listed files from the program's resources and nothing else, a page that
// never leaves its own address and opens no windows, the QWebChannel script and the `host`
// object on the channel, whose `post` hands every message to a callback. UI thread only.
#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class QWidget;

namespace Pylonar::Ssh {

// The object the page sees as "host" on the channel.
class PageBridge : public QObject {
  Q_OBJECT
 public:
  PageBridge(QObject* parent, std::function<void(const QString&)> onPost)
      : QObject(parent), onPost_(std::move(onPost)) {}
 public slots:
  void post(const QString& json) {
    if (onPost_) onPost_(json);
  }

 private:
  std::function<void(const QString&)> onPost_;
};

struct PageFiles {
  QString Host;          // pylonar-page://<Host>/
  QString Main;          // the page's document, e.g. "term.html"
  QString ResourceBase;  // e.g. ":/pylonar/pages/terminal/"
  QList<QPair<QString, QByteArray>> Files;  // file name and MIME type, the main file among them
};

class PageHost {
 public:
  static constexpr const char* Scheme = "pylonar-page";
  // Registers the page scheme (once; later calls do nothing); call before the QApplication.
  static void RegisterScheme();

  // Builds the profile and the view as children of `parent`; messages posted by the page go
  // to `onPost` only while the view shows the page's own address.
  PageHost(QWidget* parent, PageFiles files, std::function<void(const QString&)> onPost);
  ~PageHost();  // the view goes before its profile
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  QWebEngineView* View() const { return web_; }
  QUrl Url() const;
  // A script run at document creation in the page's main world.
  void AddScript(const QString& name, const QString& source);
  void Load();

 private:
  PageFiles files_;
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* web_ = nullptr;
  QWebChannel* channel_ = nullptr;
};

}  // namespace Pylonar::Ssh
