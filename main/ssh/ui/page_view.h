// What the program's own pages (the terminal page, the editor page) need of a web view. The web
// engine is big and makes its GL context when it starts, so the view behind this interface lives
// in the pages module (main/webengine), which the program loads the first time a page opens.
// Header only: the module and the program share it and nothing else. UI thread only.
#pragma once

#include <functional>

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariant>

class QWidget;

namespace Pylonar::Ssh {

struct PageFiles {
  QString Host;          // pylonar-page://<Host>/
  QString Main;          // the page's document, e.g. "term.html"
  QString ResourceBase;  // e.g. ":/pylonar/pages/terminal/"
  QList<QPair<QString, QByteArray>> Files;  // file name and MIME type, the main file among them
};

// One page's view: a profile that keeps nothing on disk, a scheme handler that serves the page's
// listed files and nothing else, a page that never leaves its own address and opens no windows,
// and the `host` object on the page's channel.
class IPageView {
 public:
  virtual ~IPageView() = default;
  // The widget that shows the page (a child of the parent the view was made for).
  virtual QWidget* Widget() = 0;
  // The address the page shows now.
  virtual QUrl Address() const = 0;
  // A script run at document creation in the page's main world.
  virtual void AddScript(const QString& name, const QString& source) = 0;
  virtual void Load(const QUrl& url) = 0;
  // Runs a script; `done`, when given, gets its JSON-like result on the UI thread.
  virtual void Run(const QString& script, std::function<void(const QVariant&)> done) = 0;
  // The colour under the page before it paints.
  virtual void SetBackground(const QColor& colour) = 0;
  // Lets the page, at its own address only, take this PC's microphone (sound only: never the
  // camera or the screen) and play sound without a click first. Pages are refused every such
  // request otherwise. Asked before Load.
  virtual void AllowVoice() = 0;
};

// The pages module's one export: makes a view (owned by the caller) as a child of `parent` for the
// page `files` at `own`; messages the page posts reach `onPost` only while it shows its own
// address. The module registers the page scheme before its first view.
using MakePageViewFn = IPageView* (*)(QWidget* parent, const PageFiles& files, const QUrl& own,
                                      const std::function<void(const QString&)>& onPost);
inline constexpr const char* MakePageViewExport = "pylonar_make_page_view";
inline constexpr const char* PagesModuleFile = "plugins/libpylonar-pages.so";

}  // namespace Pylonar::Ssh
