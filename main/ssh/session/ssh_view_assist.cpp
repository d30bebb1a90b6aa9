// The commands panel and the AI panel of the SSH view, beside the terminal like the SFTP panel;
// one side panel shows at a time.
#include <QSplitter>

#include "main/base/prefs.h"
#include "main/ssh/assist/ui/ai_panel.h"
#include "main/ssh/assist/ui/commands_panel.h"
#include "main/ssh/assist/ui/monitor_window.h"
#include "main/ssh/session/side_panels.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/session/ssh_view_panels.h"

#include "main/ssh/sftp/ui/remote_file_picker.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/side_column.h"
#include "main/ssh/ui/term_page.h"

namespace Pylonar::Ssh {

namespace {

// The commands panel's width: the stored one clamped, else half the available width.
int CommandsPanelWidth(int stored, int available) {
  // Passing 0 as the stored width means none was saved; FitAssist reads the preference with that
  // default.
  return SidePanels::PanelWidth(SidePanels::Kind::Commands, stored, available, false);
}

}  // namespace

// The host both panels run against: it forwards their requests to the view and owns the panels.
// ShowAssist makes it on first use and it then outlives hiding, so a panel keeps its contents
// between toggles.
class SshViewPanels::Assist : public AssistHost {
 public:
  explicit Assist(SshView& v) : v_(v) {}
  ~Assist() override {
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
  std::optional<std::string> PickRemotePath(QWidget* owner) override {
    // A cancelled pick gives nothing. A picked path comes back already quoted for the shell, so it
    // goes into a command line as it is: a folder named it's-here becomes it'\''s-here inside
    // single quotes.
    auto path = Sftp::RemoteFilePicker::Pick(owner, v_.Files());
    if (!path) return std::nullopt;
    return Sftp::RemoteFilePicker::ShellQuote(*path);
  }

  SshView& v_;
  CommandsPanel* commands = nullptr;
  AiPanel* ai = nullptr;
  // 0 for no panel, 1 for commands, 2 for AI. Kept apart from the pointers because a hidden panel
  // still exists.
  int shown = 0;
};

std::string SshViewTools::TrimTranscript(std::string text) {
  // Finds the last visible character, then cuts at the line break after it, so blanks on that last
  // line survive. For "$ ls\na  b\n$ \n\n\n" the last visible character is the "$" at 10 and the
  // break is at 12, which leaves the prompt as "$ " with its blank.
  size_t end = text.find_last_not_of(" \n");
  if (end == std::string::npos) return {};
  size_t eol = text.find('\n', end);
  if (eol != std::string::npos) text.erase(eol);
  return text;
}

void SshView::Transcript(std::function<void(std::string)> done) {
  TermPage* page = terminal_->Page();
  // Without a ready page the callback runs before this method returns, with empty text; otherwise
  // it runs when the page answers. Callers have to cope with both.
  if (!page || !terminal_->Ready()) {
    done({});
    return;
  }
  page->Query("window.pylonar.transcript()", [done = std::move(done)](const QVariant& v) {
    done(SshViewTools::TrimTranscript(v.toString().toStdString()));
  });
}

bool SshView::CommandsShown() const { return panels_ && panels_->AssistShown() == 1; }
bool SshView::AiShown() const { return panels_ && panels_->AssistShown() == 2; }
// Toggling goes straight from one panel to the other: with AI shown (2) this asks for 1, and only
// a second toggle asks for 0.
void SshView::ToggleCommands() { panels_->ShowAssist(CommandsShown() ? 0 : 1); }
void SshView::ToggleAi() { panels_->ShowAssist(AiShown() ? 0 : 2); }

// Assist is defined only in this source file, so the delete belongs here, where its destructor is
// known.
SshViewPanels::~SshViewPanels() { delete assist_; }

int SshViewPanels::AssistShown() const { return assist_ ? assist_->shown : 0; }
// A panel that was built but is hidden reads as null here; AssistPanel returns it either way.
QWidget* SshViewPanels::CommandsSide() const { return AssistShown() == 1 ? assist_->commands : nullptr; }
QWidget* SshViewPanels::AiSide() const { return AssistShown() == 2 ? assist_->ai : nullptr; }
QWidget* SshViewPanels::SftpSide() const { return p_.side.Shown() ? p_.side.Panel() : nullptr; }

void SshViewPanels::ShowAssist(int which) {
  // A closed view builds nothing, and hiding before any panel was opened needs no host.
  if (p_.closed() || (!assist_ && which == 0)) return;
  if (!assist_) assist_ = new Assist(v_);
  auto& a = *assist_;
  Sftp::SideColumn& side = p_.side;
  if (which != 0 && side.Shown()) v_.ToggleSftpPanel();
  QWidget* panel = nullptr;
  // Set only when a panel is built on this call, so the splitter setup and the signal connection
  // below happen once per panel.
  if (which == 1 && !a.commands) panel = a.commands = new CommandsPanel(a);
  if (which == 2 && !a.ai) panel = a.ai = new AiPanel(a);
  if (panel) {
    panel->setMinimumWidth(Sftp::SideColumn::PanelMinWidth);
    side.Split()->addWidget(panel);
    side.Split()->setStretchFactor(side.Split()->indexOf(panel), 0);
    if (which == 1)
      QObject::connect(side.Split(), &QSplitter::splitterMoved, panel, [this] {
        if (AssistShown() == 1) Base::Prefs::SetInt(SshView::CommandsWidthKey, assist_->commands->width());
      });
  }
  if (a.commands) a.commands->setVisible(which == 1);
  if (a.ai) a.ai->setVisible(which == 2);
  // Compared before the assignment below. Asking again for the panel already shown repeats the
  // layout but neither moves the focus nor reports a status change.
  bool changed = a.shown != which;
  // Has to be set before the layout, since CommandsSide, AiSide and FitAssist all go by it.
  a.shown = which;
  Place();
  if (which == 0 && changed) v_.Terminal().Focus();
  if (changed) v_.StatusChanged();
}

QWidget* SshViewPanels::AssistPanel(int which) const {
  if (!assist_) return nullptr;
  // The cast gives both branches a common type. A panel not built yet, or any other number, gives
  // null.
  return which == 1 ? static_cast<QWidget*>(assist_->commands) : which == 2 ? assist_->ai : nullptr;
}

void SshViewPanels::FitAssist() {
  QWidget* shown = assist_ ? AssistPanel(assist_->shown) : nullptr;
  if (!shown) return;
  int available = std::max(v_.width(), 1);
  // Only the commands panel has a remembered width; the AI panel is sized from the available width
  // each time.
  int w = assist_->shown == 1 ? CommandsPanelWidth(Base::Prefs::GetInt(SshView::CommandsWidthKey, 0), available)
                              : Sftp::SideColumn::PanelWidth(0, available);
  // Caps the panel at 70% of the view, 700 of 1000 pixels, but never under the minimum width,
  // which would contradict the minimum set in ShowAssist.
  shown->setMaximumWidth(std::max(Sftp::SideColumn::PanelMinWidth, static_cast<int>(0.7 * available)));
  QList<int> sizes;
  QSplitter* split = p_.side.Split();
  // setSizes matches by index, so every splitter child needs an entry. With 1000 available and a
  // panel of 400, the terminal page gets 600 and the rest get 0.
  for (int i = 0; i < split->count(); ++i)
    sizes << (split->widget(i) == shown                                ? w
              : split->widget(i) == static_cast<QWidget*>(v_.Terminal().Page()) ? std::max(0, available - w)
                                                                     : 0);
  split->setSizes(sizes);
}

void SshViewPanels::CloseAssist() {
  Gather();
  delete assist_;
  // Makes AssistShown report 0 again and leaves the destructor a harmless null to delete.
  assist_ = nullptr;
}

}  // namespace Pylonar::Ssh
