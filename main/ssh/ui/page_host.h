// The host side shared by the program's own pages (the terminal page, the editor page): the
// page's view from the pages module, loaded on the first page the program opens (the view keeps
// nothing on disk, serves the page's listed files from the program's resources and nothing else,
// never leaves the page's own address and opens no windows; the page's messages go to a
// callback). Where the module cannot be loaded the host shows why in the page's place.
// UI thread only.
#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <QUrl>
#include <QVariant>

#include "main/ssh/ui/page_view.h"

class QColor;

namespace Pylonar::Ssh {

class PageHost {
 public:
  static constexpr const char* Scheme = "pylonar-page";

  // Builds the view as a child of `parent`; messages posted by the page go to `onPost` only
  // while the view shows the page's own address.
  PageHost(QWidget* parent, PageFiles files, std::function<void(const QString&)> onPost);
  ~PageHost();  // the view goes before its parent
  PageHost(const PageHost&) = delete;
  PageHost& operator=(const PageHost&) = delete;

  // The page's widget, or the notice in its place.
  QWidget* View() const { return widget_; }
  // The page's own address, and the address shown now (for tests).
  QUrl Url() const;
  QUrl Address() const;
  // A script run at document creation in the page's main world.
  void AddScript(const QString& name, const QString& source);
  void Load();
  // Runs a script; `done`, when given, gets its result on the UI thread (an empty value when
  // there is no page).
  void Run(const QString& script, std::function<void(const QVariant&)> done = {});
  void SetBackground(const QColor& colour);
  // The page may take the microphone for sound and play sound unprompted (IPageView::AllowVoice).
  void AllowVoice();

 private:
  PageFiles files_;
  std::unique_ptr<IPageView> view_;
  QPointer<QWidget> widget_;
};

}  // namespace Pylonar::Ssh
