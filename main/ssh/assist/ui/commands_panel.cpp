/*
 * Runs one shell command at a time for the panel and shows either its text or a card that explains
 * the outcome. A click on a preset only fills the command line; a double click, Return and the run
 * button all lead to RunLine, which calls the host on a worker thread and posts the outcome back
 * to the UI thread, where ShowResult swaps text and card. running_ refuses a second command until
 * that post arrives, and alive_ tells a late post that the panel is gone.
 */
#include "main/ssh/assist/ui/commands_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/editor/ui/note_cards.h"
#include "main/ssh/command_notes.h"
#include "main/ssh/assist/ui/monitor_window.h"
#include "main/kit/ui_timer.h"
#include "platform/clock.h"

namespace Pylonar::Ssh {

using Base::Lang;

std::vector<CommandsPanel::Preset> CommandsPanel::Presets() {
  // Labels are translated anew at each call; the commands are string literals, so their pointers
  // stay valid after the returned vector is gone.
  return {
      {Lang::Tr("시스템 정보"), "uname -a; cat /etc/os-release 2>/dev/null | head -n 4"},
      {Lang::Tr("디스크 사용량"), "df -h"},
      {Lang::Tr("메모리"), "free -m"},
      {Lang::Tr("CPU를 많이 쓰는 프로세스"), "ps aux --sort=-%cpu | head -n 15"},
      {Lang::Tr("열린 포트"), "ss -tuln"},
      {Lang::Tr("실패한 서비스"), "systemctl --failed --no-pager"},
      {Lang::Tr("최근 로그"), "journalctl -n 100 --no-pager 2>/dev/null || tail -n 100 /var/log/syslog"},
      {Lang::Tr("로그인한 사용자"), "who"},
  };
}

CommandsPanel::CommandsPanel(AssistHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(10, 10, 10, 10);
  auto* head = new QHBoxLayout;
  auto* title = new QLabel(QString::fromStdString(Lang::Tr("명령")));
  title->setStyleSheet("font-weight: 600; font-size: 14px;");
  head->addWidget(title, 1);
  auto* monitor = new QPushButton(QString::fromStdString(Lang::Tr("서버 모니터")));
  head->addWidget(monitor);
  box->addLayout(head);

  list_ = new QListWidget;
  for (const auto& p : Presets()) {
    auto* item = new QListWidgetItem(QString::fromStdString(p.Label));
    item->setToolTip(QString::fromUtf8(p.Command));
    // The item carries its own command, so the click handlers need no index back into Presets().
    item->setData(Qt::UserRole, QString::fromUtf8(p.Command));
    list_->addItem(item);
  }
  list_->setMaximumHeight(200);
  box->addWidget(list_);

  line_ = new QLineEdit;
  line_->setPlaceholderText(QString::fromStdString(Lang::Tr("실행할 명령")));
  auto* lineRow = new QHBoxLayout;
  lineRow->setSpacing(6);
  lineRow->addWidget(line_, 1);
  pick_ = new QPushButton(QString::fromStdString(Lang::Tr("경로…")));
  pick_->setObjectName("pickPath");
  pick_->setToolTip(QString::fromStdString(Lang::Tr("서버의 파일이나 폴더를 골라 명령에 넣습니다")));
  lineRow->addWidget(pick_);
  box->addLayout(lineRow);
  auto* buttons = new QHBoxLayout;
  auto* run = new QPushButton(QString::fromStdString(Lang::Tr("실행")));
  auto* type = new QPushButton(QString::fromStdString(Lang::Tr("터미널에 입력")));
  buttons->addWidget(run);
  buttons->addWidget(type);
  buttons->addStretch(1);
  box->addLayout(buttons);
  status_ = new QLabel;
  status_->setWordWrap(true);
  box->addWidget(status_);
  output_ = new QPlainTextEdit;
  output_->setReadOnly(true);
  output_->setLineWrapMode(QPlainTextEdit::NoWrap);
  output_->setStyleSheet("font-family: monospace;");
  box->addWidget(output_, 1);

  connect(list_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { line_->setText(item->data(Qt::UserRole).toString()); });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    line_->setText(item->data(Qt::UserRole).toString());
    RunLine();
  });
  connect(line_, &QLineEdit::returnPressed, this, &CommandsPanel::RunLine);
  connect(run, &QPushButton::clicked, this, &CommandsPanel::RunLine);
  connect(type, &QPushButton::clicked, this, &CommandsPanel::TypeLine);
  connect(monitor, &QPushButton::clicked, this, &CommandsPanel::OpenMonitor);
  connect(pick_, &QPushButton::clicked, this, &CommandsPanel::PickPath);
}

void CommandsPanel::PickPath() {
  auto path = host_.PickRemotePath(this);
  if (!path || path->empty()) return;
  // The path goes in at the caret as a word of its own.
  QString text = QString::fromStdString(*path);
  // Line and caret are read after the modal dialog has closed. In "cp x" with the caret at 2, the
  // character before it is 'p', so a space goes in front; the one after it is already a space, so
  // none is added: "cp /etc x".
  const QString line = line_->text();
  const int at = line_->cursorPosition();
  if (at > 0 && !line.at(at - 1).isSpace()) text.prepend(' ');
  if (at < line.size() && !line.at(at).isSpace()) text.append(' ');
  line_->insert(text);
  line_->setFocus(Qt::OtherFocusReason);
}

CommandsPanel::~CommandsPanel() {
  *alive_ = false;
  // A joinable std::thread must not be destroyed, and a command still running uses host_, so the
  // destructor waits for it. alive_ is already false by then, so a result posted meanwhile is
  // dropped.
  for (auto& t : workers_) t.join();
}

void CommandsPanel::RunLine() {
  std::string command = line_->text().trimmed().toStdString();
  if (command.empty() || running_) return;
  running_ = true;
  status_->setText(QString::fromStdString(Lang::TrFormat("실행 중: {0}", command)));
  // The callback holds its own share of the flag, because it may run after the panel and its
  // members are destroyed.
  std::shared_ptr<bool> alive = alive_;
  workers_.emplace_back([this, alive, command] {
    // The host returns none both for a failure and for a timeout, so elapsed time tells them
    // apart: with a wait of 60 s, none after 59999 ms is a failure, after 60000 ms no answer in
    // time.
    const int64_t start = Sys::TickMs();
    auto out = host_.Run(command, RunSeconds);
    // No output after the whole wait: the command did not answer in time.
    const bool slow = !out && Sys::TickMs() - start >= int64_t{RunSeconds} * 1000;
    UI::UiTimer::Post([this, alive, command, out, slow] {
      // This check comes before any use of a member; `this` may dangle when it fails.
      if (!*alive) return;
      running_ = false;
      status_->setText(QString::fromStdString("$ " + command));
      static const ShellNotes notes;
      if (!out) ShowResult(slow ? Editor::NoteCards::ForSlow(RunSeconds) : Editor::NoteCards::ForFailure(), {});
      else if (out->empty()) ShowResult(Editor::NoteCards::ForEmpty(notes, command), {});
      else ShowResult(Editor::NoteCards::ForNote(notes, *out), *out);
    });
  });
}

void CommandsPanel::ShowResult(QWidget* card, const std::string& output) {
  // Deleting the old card also takes it out of the layout; with no card this does nothing.
  delete card_;
  card_ = card;
  output_->setPlainText(QString::fromStdString(output));
  output_->setVisible(!card);
  if (card) {
    card->setObjectName("commandCard");
    // The card goes in at the place of the hidden output box with the same stretch, and the panel
    // becomes its parent. The cast holds because the constructor installs a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->insertWidget(layout()->indexOf(output_), card, 1);
  }
}

void CommandsPanel::TypeLine() {
  std::string command = line_->text().trimmed().toStdString();
  // No line end is added here, and running_ is not consulted, so text can be typed while a command
  // runs.
  if (!command.empty()) host_.Type(command);
}

void CommandsPanel::OpenMonitor() { MonitorWindow::Open(host_); }

}  // namespace Pylonar::Ssh
