// The SFTP panel as the side column of a session view: the view's whole area is a splitter
// with the view's own content on the left and the panel, made on first use over a file host,
// on the right. The panel is hidden and shown again without closing its connection,
// and replaced when the view asks for another host's files. Its width is the one the person
// last dragged it to (stored under the view's own setting), else a share of the view.
// The panel has every file action and transfer of the transfer window's; the windows they
// open (editor, tail) reach the view's file host only while the column shows it.
// UI thread only.
#pragma once

#include <memory>
#include <string>

#include <QMetaObject>
#include <QPointer>

#include "main/ssh/sftp/ui/sftp_actions.h"

class QSplitter;
class QWidget;

namespace Pylonar::Sftp {

class IFileHost;
class SftpPanel;

class SideColumn {
 public:
  static constexpr int PanelMinWidth = 220;

  // Lays the splitter over the whole of `view`, which has no layout yet.
  SideColumn(QWidget* view, std::string widthKey, PanelActions::Openers openers);
  ~SideColumn();
  SideColumn(const SideColumn&) = delete;
  SideColumn& operator=(const SideColumn&) = delete;

  // The view's own content, left of the panel, taking the width the panel leaves.
  void SetContent(QWidget* content);
  QSplitter* Split() const { return split_; }

  // Shows the panel over `host`; a panel over another file host is closed and replaced.
  void Show(IFileHost* host);
  void Hide();
  bool Shown() const { return !panel_.isNull() && shown_; }
  // The panel, shown or hidden (none before the first Show and after Close).
  SftpPanel* Panel() const;
  IFileHost* Host() const { return panel_.isNull() ? nullptr : host_; }
  // Closes the panel's connection and deletes it.
  void Close();
  // Gives the shown panel its width out of `available` (the holding view's width).
  void Fit(int available);

  // The panel's width: the stored one clamped, else its share of the available width.
  static int PanelWidth(int stored, int available);
  // At least PanelMinWidth, at most the larger of that and 0.7 × available.
  static int ClampPanelWidth(int width, int available);

  // The file host as the panel's actions hold it (see the top of this file).
  class LentHost;

 private:
  QSplitter* split_;
  std::string widthKey_;
  PanelActions::Openers openers_;
  QPointer<SftpPanel> panel_;
  QMetaObject::Connection moved_;
  IFileHost* host_ = nullptr;
  std::shared_ptr<LentHost> lent_;
  bool shown_ = false;
  int available_ = 1;
};

}  // namespace Pylonar::Sftp
