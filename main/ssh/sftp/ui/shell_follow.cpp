/*
 * Three sources end in Now: the timer that runs between Shown and Hidden, the side's signal, and
 * the button's state changed through Toggle. Now asks the panel for the shell's folder and steers
 * the panel from the answer's callback. on_ gates these calls, and busy_ drops a request, forced
 * or not, while another is out.
 */
#include "main/ssh/sftp/ui/shell_follow.h"

#include <QColor>
#include <QToolButton>
#include <QVariant>

#include "main/base/app.h"
#include "main/kit/ui.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/ssh_view_side.h"

namespace Pylonar::Sftp {

using Base::App;
using UI::Ui;

ShellFollow::ShellFollow(SftpPanel& panel, SshViewSide& side, QToolButton* button) : panel_(panel), button_(button) {
  Paint();
  changed_ = side.ShellFolderChanged.connect([this] { Tick(); });
}

ShellFollow::~ShellFollow() {
  timer_.Stop();
  changed_.disconnect();
}

void ShellFollow::Paint() {
  if (!button_) return;
  const QColor fg = (on_ ? Ui::AccentTone : Ui::MutedTone).Color();
  const QColor bg = on_ ? Ui::AccentTone.WithAlpha(45).Color() : QColor(Qt::transparent);
  button_->setStyleSheet(QString("QToolButton { color: %1; background: %2; border-radius: 6px; }")
                             .arg(fg.name(QColor::HexArgb), bg.name(QColor::HexArgb)));
  button_->setProperty("active", on_);
}

void ShellFollow::Toggle() {
  on_ = !on_;
  Paint();
  if (on_) Now(true);
}

void ShellFollow::Tick() {
  if (on_ && panel_.isVisible()) Now(false);
}

void ShellFollow::Shown() {
  timer_.Start(TickMs, TickMs, [this] { Tick(); });
  if (on_) Now(true);
}

void ShellFollow::Hidden() { timer_.Stop(); }

void ShellFollow::Now(bool force) {
  if (busy_) return;
  busy_ = true;
  panel_.AskShellFolder([this, force](std::optional<std::string> answer, bool threw) {
    if (force)
      App::Log("sftp follow: shell " + answer.value_or("(none)") + ", panel " +
               (panel_.Folder().empty() ? std::string("(none)") : panel_.Folder()));
    // Unforced, an answer equal to the last accepted one changes nothing, so someone who browsed
    // elsewhere is not pulled back on each tick.
    if (!threw && answer && (force || answer != last_)) {
      last_ = answer;
      const std::string target = panel_.ExpandHome(*answer);
      if (target != panel_.Folder()) panel_.Navigate(target);
    }
    // Cleared after a failed or missing answer too; otherwise no further question could be asked.
    busy_ = false;
  });
}

}  // namespace Pylonar::Sftp
