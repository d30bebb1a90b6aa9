#include "main/ssh/session/tail_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <thread>

#include "main/base/lang.h"
#include "main/sftp/file_host.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/shell_tools.h"
#include "main/ui/kit/ui.h"
#include "main/ui/kit/ui_timer.h"

namespace Pylonar::Ssh {

using Base::Lang;
using UI::Ui;

namespace {
const QString RefreshGlyph = QString::fromUtf8("\xE2\x9F\xB3");  // ⟳
const QString CopyGlyph = QString::fromUtf8("\xE2\x9D\x90");     // ❐
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

TailView* TailView::Show(QWidget* owner, SshView& view, const std::string& path) {
  // The connection's commands: the load runs on its own thread and may outlive the view.
  return Show(owner, view.Host(), view.CommandRunner(), path);
}

TailView* TailView::Show(QWidget* owner, std::shared_ptr<Sftp::IFileHost> host, const std::string& path) {
  Hosts::Host h = host->Host();
  return Show(owner, h, [host](const std::string& c, int s) { return host->Run(c, s); }, path);
}

TailView* TailView::Show(QWidget* owner, const Hosts::Host& host, Runner run, const std::string& path) {
  auto* w = new TailView(owner, host, std::move(run), path);
  w->show();
  w->Refresh();
  return w;
}

TailView::TailView(QWidget* owner, const Hosts::Host& host, Runner run, const std::string& path)
    : QWidget(owner, Qt::Window), host_(host.Clone()), run_(std::move(run)), path_(path) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(Q(host_.Title() + Separator + ShellTools::FileName(path_) + Separator +
                   Lang::TrFormat("마지막 {0}줄", ShellTools::TailLines)));
  resize(900, 640);
  if (owner) move(owner->window()->geometry().center() - rect().center());
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Ui::BackgroundTone.Color());
  pal.setColor(QPalette::WindowText, Ui::TextTone.Color());
  setPalette(pal);

  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  auto* bar = new QWidget(this);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(14, 10, 10, 8);
  row->setSpacing(4);
  status_ = new QLabel(bar);
  QFont sf = status_->font();
  sf.setPixelSize(12);
  status_->setFont(sf);
  QPalette sp = status_->palette();
  sp.setColor(QPalette::WindowText, Ui::SubTone.Color());
  status_->setPalette(sp);
  row->addWidget(status_, 1);
  auto* refresh = Ui::GlyphButton(RefreshGlyph, Q(Lang::Tr("새로 고침 (F5)")), 13);
  auto* copy = Ui::GlyphButton(CopyGlyph, Q(Lang::Tr("모두 복사")), 13);
  row->addWidget(refresh);
  row->addWidget(copy);
  box->addWidget(bar);
  QObject::connect(refresh, &QToolButton::clicked, this, [this] { Refresh(); });
  QObject::connect(copy, &QToolButton::clicked, this, [this] { Copy(); });

  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setFrameShape(QFrame::NoFrame);
  QFont mono(MonoFamily);
  mono.setStyleHint(QFont::Monospace);
  mono.setPointSizeF(12.5 * 72.0 / 96.0);  // 12.5 px
  text_->setFont(mono);
  text_->document()->setDocumentMargin(0);
  text_->setStyleSheet(QString("QPlainTextEdit { padding: 8px 12px 8px 12px; font-family: \"%1\"; font-size: 12.5px; }").arg(MonoFamily));
  QPalette tp = text_->palette();
  tp.setColor(QPalette::Base, Ui::BackgroundTone.Color());
  tp.setColor(QPalette::Text, Ui::TextTone.Color());
  text_->setPalette(tp);
  box->addWidget(text_, 1);
}

void TailView::Refresh() {
  status_->setText(Q(Lang::Tr("불러오는 중...")));
  int id = ++*latest_;
  ++started_;
  std::string command = ShellTools::TailCommand(path_, host_.Os == Hosts::HostOs::WINDOWS);
  QPointer<TailView> self(this);
  std::weak_ptr<int> latest = latest_;
  std::thread([self, latest, id, command, run = run_] {
    std::optional<std::string> out = run ? run(command, ShellTools::TailTimeoutSec) : std::nullopt;
    UI::UiTimer::Post([self, latest, id, out] {
      auto l = latest.lock();
      if (!self || !l) return;
      ++self->shown_;
      // A later load's result wins; an older one that ends after it is dropped.
      if (*l != id) return;
      self->text_->setPlainText(Q(out.value_or("")));
      self->text_->moveCursor(QTextCursor::End);
      self->text_->verticalScrollBar()->setValue(self->text_->verticalScrollBar()->maximum());
      self->status_->setText(out ? Q(self->path_ + Separator + QDateTime::currentDateTime().toString("HH:mm:ss").toStdString())
                                 : Q(Lang::Tr("파일을 읽지 못했습니다.")));
    });
  }).detach();
}

void TailView::Copy() { QApplication::clipboard()->setText(text_->toPlainText()); }

std::string TailView::Text() const { return text_->toPlainText().toStdString(); }
std::string TailView::StatusText() const { return status_->text().toStdString(); }

void TailView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F5) return Refresh();
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace Pylonar::Ssh
