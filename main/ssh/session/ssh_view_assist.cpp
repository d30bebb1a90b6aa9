// The commands panel and the AI panel of the SSH view, beside the terminal like the SFTP panel;
// one side panel shows at a time.
#include <QSplitter>

#include "main/base/prefs.h"
#include "main/ssh/assist/ui/ai_panel.h"
#include "main/ssh/assist/ui/commands_panel.h"
#include "main/ssh/assist/ui/monitor_window.h"
#include "main/ssh/session/side_panels.h"
#include "main/ssh/session/ssh_view.h"

#include "main/sftp/ui/side_column.h"
#include "main/ssh/ui/term_page.h"

namespace Pylonar::Ssh {

class SshView::AssistSide : public AssistHost {
 public:
  explicit AssistSide(SshView& v) : v_(v) {}
  ~AssistSide() override {
    // The panels wait for their workers, which use this host.
    delete commands;
    delete ai;
    MonitorWindow::CloseFor(*this);
  }
  std::optional<std::string> Run(const std::string& command, int seconds) override { return v_.Run(command, seconds); }
  void Transcript(std::function<void(std::string)> done) override { v_.Transcript(std::move(done)); }
  void Type(const std::string& text) override { v_.SendText(text); }
  std::string DisplayName() const override { return v_.DisplayName(); }
  std::string HostId() const override { return v_.Host().Id; }

  SshView& v_;
  CommandsPanel* commands = nullptr;
  AiPanel* ai = nullptr;
  int shown = 0;
};

std::string SshView::TrimTranscript(std::string text) {
  size_t end = text.find_last_not_of(" \n");
  if (end == std::string::npos) return {};
  size_t eol = text.find('\n', end);
  if (eol != std::string::npos) text.erase(eol);
  return text;
}

void SshView::Transcript(std::function<void(std::string)> done) {
  if (!page_ || !pageReady_) {
    done({});
    return;
  }
  page_->Query("window.pylonar.transcript()",
               [done = std::move(done)](const QVariant& v) { done(TrimTranscript(v.toString().toStdString())); });
}

int SshView::CommandsPanelWidth(int stored, int available) {
  return SidePanels::PanelWidth(SidePanels::Kind::Commands, stored, available, false);
}

bool SshView::CommandsShown() const { return assist_ && assist_->shown == 1; }
bool SshView::AiShown() const { return assist_ && assist_->shown == 2; }
QWidget* SshView::CommandsSide() const { return CommandsShown() ? assist_->commands : nullptr; }
QWidget* SshView::AiSide() const { return AiShown() ? assist_->ai : nullptr; }

void SshView::ToggleCommands() { ShowAssist(CommandsShown() ? 0 : 1); }
void SshView::ToggleAi() { ShowAssist(AiShown() ? 0 : 2); }

void SshView::ShowAssist(int which) {
  if (closed_ || (!assist_ && which == 0)) return;
  if (!assist_) assist_ = new AssistSide(*this);
  auto& a = *assist_;
  if (which != 0 && side_->Shown()) ToggleSftpPanel();
  QWidget* panel = nullptr;
  if (which == 1 && !a.commands) panel = a.commands = new CommandsPanel(a);
  if (which == 2 && !a.ai) panel = a.ai = new AiPanel(a);
  if (panel) {
    panel->setMinimumWidth(Sftp::SideColumn::PanelMinWidth);
    side_->Split()->addWidget(panel);
    side_->Split()->setStretchFactor(side_->Split()->indexOf(panel), 0);
    if (which == 1)
      QObject::connect(side_->Split(), &QSplitter::splitterMoved, panel, [this] {
        if (CommandsShown()) Base::Prefs::SetInt(CommandsWidthKey, assist_->commands->width());
      });
  }
  if (a.commands) a.commands->setVisible(which == 1);
  if (a.ai) a.ai->setVisible(which == 2);
  bool changed = a.shown != which;
  a.shown = which;
  panels_->Place();
  if (which == 0 && changed) FocusTerminal();
  if (changed) StatusChanged();
}

QWidget* SshView::AssistPanel(int which) const {
  if (!assist_) return nullptr;
  return which == 1 ? static_cast<QWidget*>(assist_->commands) : which == 2 ? assist_->ai : nullptr;
}

void SshView::FitAssist() {
  QWidget* shown = assist_ ? AssistPanel(assist_->shown) : nullptr;
  if (!shown) return;
  int available = std::max(width(), 1);
  int w = assist_->shown == 1 ? CommandsPanelWidth(Base::Prefs::GetInt(CommandsWidthKey, 0), available)
                              : Sftp::SideColumn::PanelWidth(0, available);
  shown->setMaximumWidth(std::max(Sftp::SideColumn::PanelMinWidth, static_cast<int>(0.7 * available)));
  QList<int> sizes;
  QSplitter* split = side_->Split();
  for (int i = 0; i < split->count(); ++i)
    sizes << (split->widget(i) == shown ? w : split->widget(i) == static_cast<QWidget*>(page_) ? std::max(0, available - w) : 0);
  split->setSizes(sizes);
}

void SshView::CloseAssist() {
  if (panels_) panels_->Gather();
  delete assist_;
  assist_ = nullptr;
}

}  // namespace Pylonar::Ssh
