#include "main/ssh/session/ssh_view.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpinBox>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <QClipboard>
#include <QDesktopServices>
#include <QMenu>
#include <QUrl>
#include <QVBoxLayout>

#include <libssh/libssh.h>

#include "main/base/app.h"
#include "main/base/guid.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ssh/sftp/ui/key_phrase_prompt.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/side_column.h"
#include "main/ssh/sftp/ui/ssh_view_side.h"
#include "main/ssh/session/jump_forward.h"
#include "main/ssh/session/panel_window.h"
#include "main/ssh/session/side_panels.h"
#include "main/ssh/session/session_forwards.h"
#include "main/ssh/session/ssh_link.h"
#include "main/ssh/session/ssh_view_info.h"
#include "main/ssh/session/ssh_view_session.h"
#include "main/ssh/session/ssh_view_tools.h"
#include "main/ssh/shell_state.h"
#include "main/ssh/text_util.h"
#include "main/ssh/ui/term_look.h"
#include "main/ssh/ui/term_page.h"
#include "main/designs/connecting/connect_card.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Ssh {

using Base::App;
using Base::Lang;
using Hosts::Host;
using Sftp::FileHost;

namespace {

// The output of the view's own page.
class PageOutput : public TermOutput {
 public:
  explicit PageOutput(TermPage* page) : page_(page) {}
  void Write(const std::string& bytes) override {
    if (page_) page_->Write(QByteArray::fromStdString(bytes));
  }
  // The view's own lines go to the page as text, the shell's bytes as bytes.
  void Status(const std::string& line) override {
    if (page_) page_->Text(QString::fromStdString(line));
  }
  void Clear() override {
    if (page_) page_->Clear();
  }
  void Query(const std::string& script, std::function<void(const QVariant&)> done) override {
    if (page_) page_->Query(QString::fromStdString(script), std::move(done));
    else done(QVariant());
  }

 private:
  QPointer<TermPage> page_;
};

}  // namespace

class SshView::FileSide : public Sftp::IFileHost, public Sftp::SshViewSide {
 public:
  explicit FileSide(SshView& view) : v_(view) {}
  Hosts::Host Host() const override { return v_.host_; }
  std::unique_ptr<Sftp::SftpClient> OpenSftp() override { return v_.OpenSftp(); }
  std::optional<std::string> Run(const std::string& command, int seconds) override { return v_.Run(command, seconds); }
  void SendText(const std::string& text) override { v_.SendText(text); }
  std::optional<std::string> ShellFolder() const override { return v_.ShellFolder(); }
  void PanelMenu(QWidget*, QWidget* anchor) override { v_.Panels().Menu(anchor); }
  void ToggleSftpPanel() override { v_.ToggleSftpPanel(); }
  void FocusTerminal() override { v_.Terminal().Focus(); }
  std::string CwdPrefix() const override { return v_.Tools().CwdPrefix(); }

 private:
  SshView& v_;
};

// ---- construction ----

SshView::SshView(const Hosts::Host& host, UI::SshPasswords passwords, Neighbours neighbours, QWidget* parent)
    : QWidget(parent),
      host_(host),
      passwords_(std::move(passwords)),
      n_(std::move(neighbours)),
      alive_(std::make_shared<std::atomic<bool>>(true)),
      sessionId_(Base::NewGuid().substr(0, 8)) {
  files_ = std::make_unique<FileSide>(*this);
  tools_ = std::make_unique<SshViewTools>(
      *this, SshViewTools::Parts{.host = host_,
                                 .alive = alive_,
                                 .output = [this] { return feed_->Output(); },
                                 .out = [this](std::function<void(TermOutput&)> call) { feed_->After(std::move(call)); },
                                 .pageTitle = [this] { return terminal_->ShellTitle(); },
                                 .closed = [this] { return closed_; },
                                 .doneToast = n_.doneToast});
  if (!n_.routes) n_.routes = FileHost::DirectRoute;
  if (!n_.findHost) n_.findHost = [](const std::string& id) { return Hosts::Vault().Find(id); };
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(11, 14, 20));
  setPalette(pal);
  side_ = std::make_unique<Sftp::SideColumn>(this, SftpWidthKey, n_.files);
  terminal_ = std::make_unique<SshViewPage>(
      *this, host_, !n_.output,
      SshViewPage::Parts{.ready = [this] { link_->Start(); },
                         .size = [this](int cols, int rows) { link_->Resize(cols, rows); },
                         .input =
                             [this](const std::string& text) {
                               SendText(text);
                               Typed(text);  // a split view with broadcast typing passes it on to the other panes
                             },
                         .titleChanged = [this] { StatusChanged(); },
                         .programCommand = n_.programCommand,
                         .terminalKeys = n_.terminalKeys,
                         .closed = [this] { return closed_; }});
  std::shared_ptr<TermOutput> output = n_.output;
  if (TermPage* page = terminal_->Page()) {
    side_->SetContent(page);
    output = std::make_shared<PageOutput>(page);
  }
  feed_ = std::make_unique<TermFeed>(std::move(output), alive_);
  if (TermPage* page = terminal_->Page()) page->Init();
  card_ = std::make_unique<SshViewCard>(*this, host_, alive_);
  if (!n_.ask) {
    // The question runs on the UI thread while the client's thread waits; a view that
    // closes meanwhile stops waiting and counts it as no.
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    QPointer<SshView> self(this);
    n_.ask = [alive, self](const KnownHosts::Question& q) {
      auto answer = std::make_shared<std::atomic<int>>(-1);
      UI::UiTimer::Post([self, q, answer] {
        bool yes = self && UI::Dialogs::Ask(self, QString::fromStdString(q.Title), QString::fromStdString(q.Message),
                                            QString::fromStdString(q.ConfirmText), q.Dangerous);
        // The question had the keyboard: the terminal takes it back, so that what the person
        // types next reaches the shell without a click into it first.
        if (yes && self && self->isVisible()) self->terminal_->Focus();
        answer->store(yes ? 1 : 0);
      });
      while (answer->load() < 0) {
        auto a = alive.lock();
        if (!a || !a->load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return answer->load() == 1;
    };
  }
  if (!n_.phrase) n_.phrase = Sftp::PhrasePrompt(this);
  SshLink::Events events;
  events.state = [this](int state) { OnState(state); };
  events.line = [this](const std::string& text, bool error) { feed_->Status(text, error); };
  events.step = [this](int step) { card_->Step(step); };
  events.identified = [this](const std::string& identification) { tools_->Identified(identification); };
  events.up = [this](const std::shared_ptr<Session>& s) {
    tools_->Start(s);
    forwards_->Open(s);
  };
  events.output = [this](const std::shared_ptr<Session>& s, const std::string& got) { OnOutput(s, got); };
  events.down = [this](const std::shared_ptr<Session>& s) { forwards_->Stop(s); };
  events.tearing = [this] { tools_->Teardown(); };
  link_ = std::make_unique<SshLink>(host_, SshLink::Ways{n_.routes, n_.findHost, n_.ask, passwords_, n_.phrase, sessionId_},
                                    std::move(events), alive_);
  forwards_ = std::make_unique<SessionForwards>(
      host_, n_.forwards, *link_, [this](const std::string& text, bool error) { feed_->Status(text, error); }, alive_);
  info_ = std::make_unique<SshViewInfo>(host_, *link_, *forwards_, n_.forwards);
  panels_ = std::make_unique<SshViewPanels>(
      *this, SshViewPanels::Parts{*side_, n_.mainPlace, n_.mainPlacesChanged, [this] { return closed_; }});
}

SshView::~SshView() {
  Close();
  link_->Join();
  // The panel uses the file host, which goes before the children do.
  if (panels_) panels_->CloseAssist();
  side_.reset();
}

// ---- ISessionView ----

std::optional<std::string> SshView::Title() const { return title_; }

void SshView::SetTitle(std::optional<std::string> title) {
  title_ = std::move(title);
  StatusChanged();
}

std::string SshView::DisplayName() const {
  if (title_ && !title_->empty()) return *title_;
  const std::string& shell = terminal_->ShellTitle();
  return shell.empty() ? host_.Title() : host_.Title() + " - " + shell;
}

bool SshView::Has(std::string_view feature) const { return feature == "reconnect" || feature == "terminal"; }

void SshView::Close() {
  if (closed_) return;
  closed_ = true;
  link_->Close();
  link_->EndTmux();
  alive_->store(false);
  link_->Teardown();
  if (panels_) panels_->CloseAssist();
  App::Log("SSH view closed: " + host_.Title());
}

// ---- controls ----

void SshView::FillSnippetsMenu(QMenu& menu) {
  if (n_.snippets) n_.snippets(*this, menu);
}

void SshView::Refresh() { terminal_->Focus(); }

void SshView::ShowTermSettings(QWidget* owner) {
  if (n_.termSettings) n_.termSettings(*this, owner);
}

// ---- readings ----

void SshView::OnState(int status) {
  card_->Step(status == Connecting ? 0 : -1);
  if (terminal_->Page()) {
    QPointer<TermPage> page(terminal_->Page());
    UI::UiTimer::Post([page, status] {
      if (page) page->SetCovered(false);
      (void)status;
    });
  }
  StatusChanged();
}

size_t SshView::SendText(const std::string& text) {
  // Whatever reaches the shell before the integration's script (keys, a snippet, a folder's cd)
  // keeps the script out: it would join the person's line, and hide what their command prints.
  tools_->Typed();
  return link_->Send(text);
}

// ---- the connection ----

int SshView::State() const { return link_->State(); }

void SshView::OnOutput(const std::shared_ptr<Session>& s, const std::string& got) {
  bool folderMoved = false;
  feed_->Shell(tools_->Output(s, got, folderMoved));
  if (folderMoved) {
    std::weak_ptr<std::atomic<bool>> alive = alive_;
    UI::UiTimer::Post([this, alive] {
      if (auto a = alive.lock(); a && a->load()) files_->ShellFolderChanged();
    });
  }
}

void SshView::Reconnect() {
  if (closed_) return;
  link_->StopAutoReconnect();
  link_->Teardown();
  feed_->Clear();
  if (!terminal_->MayStart()) return;  // the page's ready message starts the first attempt
  link_->Start();
}


// ---- the file host ----

Sftp::IFileHost& SshView::Files() { return *files_; }

std::unique_ptr<Sftp::SftpClient> SshView::OpenSftp() { return link_->OpenSftp(); }

// ---- the SFTP side panel ----

// The folder the prompt shows, else (a prompt without one, or a folder it cannot carry) the one
// the shell's own process is in. May run commands: off the UI thread, as the file panel asks.
std::optional<std::string> SshView::ShellFolder() const { return tools_->CurrentFolder(); }

bool SshView::FilesShown() const { return side_->Shown(); }

void SshView::ToggleSftpPanel() {
  if (closed_) return;
  if (side_->Shown()) {
    side_->Hide();
    terminal_->Focus();
  } else {
    if (State() != Connected) return;  // opens while connected only
    panels_->ShowAssist(0);
    side_->Show(files_.get());
  }
  panels_->Place();
  StatusChanged();
}

void SshView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (card_) card_->Fit();
  if (panels_) panels_->FitInView();
}


// ---- the tool row's dialogs ----

void SshView::ShowInfo(QWidget* owner) { info_->Show(owner); }

// The session's forwards: each row with its state; hand-added ones can be removed, and a new
// one added by kind, port and target.
void SshView::ShowForwards(QWidget* owner) {
  if (n_.forwardDialog) n_.forwardDialog(*this, owner);
}

QWidget* SshView::ForwardChip(QWidget* owner) { return n_.forwardChip ? n_.forwardChip(*this, owner) : nullptr; }

}  // namespace Pylonar::Ssh
