/*
 * Builds one window per saved host and connects its parts through callbacks and signals. Open
 * finds or makes the window, the constructor wires the panes, header, layout and strip, and the
 * first show starts the connection. State changes of the remote pane come back through OnState,
 * which either reports the connection to the log-in or asks it whether to try again. Clicks, drops
 * and keys end in the same upload and download methods, which hand the selection to the runs in
 * made_. Closing passes through a guard while batches run, and the destructor takes the parts down
 * in a fixed order.
 */
#include "main/ssh/sftp/ui/transfer_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/ssh/sftp/ui/local_panel.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/transfer_strip.h"
#include "main/kit/controls.h"
#include "main/kit/flow_layout.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "platform/text.h"

namespace Pylonar::Sftp {

using Base::App;
using Base::Lang;
using UI::Ui;

namespace {

using UI::Q;

const QString AddGlyph = "+";

// The map is built on first use and shared by Open, Windows and the destructor. Its values are
// QPointers, so an entry whose window is gone reads as null instead of dangling.
std::map<std::string, QPointer<TransferWindow>>& Registry() {
  static std::map<std::string, QPointer<TransferWindow>> windows;
  return windows;
}

// Runs the job on the UI thread after the current event (dropped when the window goes first).
void Later(QObject* window, std::function<void()> job) { QMetaObject::invokeMethod(window, std::move(job), Qt::QueuedConnection); }

}  // namespace

const std::map<std::string, QPointer<TransferWindow>>& TransferWindow::Windows() { return Registry(); }

// ---- Opening ----

void TransferWindow::Open(QWidget* owner, const Hosts::Host& host, PasswordSource passwords, const Neighbours& neighbours,
                          const std::string& folder) {
  // The identifier, not the title, decides whether two hosts share a window, so two saved hosts
  // with the same title still get one window each.
  const std::string key = host.Id;
  auto& windows = Registry();
  // An entry can exist with a null pointer, so both are checked. For a window already open, only
  // the folder is used: the host, passwords and neighbours of this call are ignored.
  if (auto it = windows.find(key); it != windows.end() && it->second) {
    TransferWindow* w = it->second;
    if (w->isMinimized()) w->showNormal();
    w->raise();
    w->activateWindow();
    if (!folder.empty()) w->NavigateRemote(folder);
    return;
  }
  auto* w = new TransferWindow(host, std::move(passwords), neighbours);
  windows[key] = w;  // the window removes itself when it goes
  // The window is not shown yet, so it cannot be connected; NavigateRemote keeps the folder until
  // the pane reports a connection. Changing the parent hides a widget in Qt, which is why show
  // comes last.
  if (!folder.empty()) w->NavigateRemote(folder);
  if (owner) {
    // Owned by the main window: kept above it and closed with it.
    w->setParent(owner->window(), Qt::Window);
  }
  // Never larger than the screen it opens on.
  Ui::FitWindow(w);
  w->show();
}

// ---- Construction ----

TransferWindow::TransferWindow(const Hosts::Host& host, PasswordSource passwords, Neighbours neighbours)
    : QWidget(nullptr, Qt::Window),
      host_(host),
      login_(std::make_unique<TransferLogin>(host, std::move(passwords))),
      neighbours_(std::move(neighbours)) {
  setObjectName("transferWindow");
  // Closing deletes the window, so after an accepted close only guarded pointers to it may be
  // used.
  setAttribute(Qt::WA_DeleteOnClose, true);
  const QString windowName = Q(Lang::Tr("파일 전송"));

  // Window.
  setWindowTitle(Q(host_.Title()) + TitleSeparator + windowName);
  resize(Width, Height);
  setMinimumSize(MinWidth, MinHeight);
  setAutoFillBackground(true);
  {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Ui::WindowTone.Color());
    setPalette(pal);
  }
  setFont(Ui::FontOf(12.5));

  // File host and the two panes.
  files_ = login_->MakeFiles(this);
  // The remote pane and its runs are made together and come back in made_; the pane needs files_,
  // so the file host is made first.
  made_ = PanelActions::NewPanel(files_, neighbours_.remote, Q(host_.Title()));
  remote_ = made_.Panel;
  // The local pane is made further down, so the callback looks local_ up when it is called and
  // answers with an empty folder until then.
  remote_->LocalFolder = [this] { return local_ ? local_->Folder() : std::string(); };
  remote_->InTransferWindow = true;
  remote_->setAutoFillBackground(false);
  conns_.emplace_back(made_.Runs->DownloadsLanded.connect([this] {
    if (local_) local_->Reload();
  }));
  // The places bar is made before the local pane because that pane's constructor takes it. The
  // folder tools fill it later through PlacesBar().
  placesBar_ = new QWidget;
  placesBar_->setObjectName("placesBar");
  new UI::FlowLayout(placesBar_, 4);
  placesBar_->layout()->setContentsMargins(0, 0, 0, 0);
  local_ = new LocalPanel(placesBar_, neighbours_.local);
  status_ = Ui::Text("", 12, Ui::MutedTone);

  // The header, then the badge says connecting.
  header_ = new TransferHeader(windowName, host_,
                               {.askUser = [this] { AskUser(); },
                                .compare = [this](bool subfolders) {
                                  if (folders_) folders_->Compare(subfolders);
                                }});
  // These connections exist before layout_ does, so a signal arriving early reaches UpdateButtons
  // while there is no layout; its null check covers that.
  conns_.emplace_back(remote_->StateChanged.connect([this](std::optional<bool> s, const std::string& d) { OnState(s, d); }));
  conns_.emplace_back(remote_->ConnectionChanged.connect([this] { UpdateButtons(); }));
  conns_.emplace_back(remote_->SelectionChanged.connect([this] { UpdateButtons(); }));

  // The panes' layout.
  layout_ = std::make_unique<TransferLayout>(
      local_, remote_, Q(host_.Title()),
      TransferLayout::Neighbours{.upload = [this] { UploadSelection(); },
                                 .download = [this] { DownloadSelection(); },
                                 .slotMenu = [this](bool remote, QPushButton* b) {
                                   if (!folders_) return;
                                   if (QMenu* menu = folders_->SlotMenu(remote, this)) Ui::Menu(menu, b, Ui::BelowRight);
                                 },
                                 .pairsMenu = [this](QPushButton* b) { Ui::Menu(PairsMenu(), b, Ui::Above); },
                                 .laidOut = [this](TransferLayout::Mode mode) {
                                   // Hides the whole status line with its margins, not just the
                                   // text. status_ gets its parent only when it is added to
                                   // statusWrap below, so the layout must not report a mode before
                                   // that.
                                   status_->parentWidget()->setVisible(mode != TransferLayout::Narrow);
                                   if (folders_) {
                                     folders_->RenderPairs();
                                     folders_->RenderSlots();
                                   }
                                 }});
  local_->AddHeaderControl(layout_->LocalSlotButton());
  remote_->ToolRow()->layout()->addWidget(layout_->RemoteSlotButton());

  // The local pane's wiring.
  conns_.emplace_back(local_->PathChanged.connect([this](const std::string&) {
    if (folders_) {
      folders_->RenderPlaces();
      folders_->RenderPairs();
      folders_->FollowLocal();
    }
    UpdateButtons();
  }));
  conns_.emplace_back(local_->Changed.connect([this] { UpdateButtons(); }));
  conns_.emplace_back(local_->SendRequested.connect([this](const std::vector<std::string>& paths) {
    if (remote_->Connected()) made_.Runs->UploadPaths(remote_->Folder(), paths);
    else SetStatus(Q(Lang::Tr("서버에 연결되어 있지 않습니다")));
  }));
  // The source pane may be destroyed before the drop is handled, hence the QPointer. A drop from
  // another window's remote pane is ignored, since this window can only download its own
  // selection.
  conns_.emplace_back(local_->RemoteDropped.connect([this](QPointer<SftpPanel> source) {
    if (source && source == remote_) DownloadSelection();
  }));

  // Slots and pairs.
  conns_.emplace_back(local_->PathChanged.connect([this](const std::string&) {
    if (folders_) folders_->RenderSlots();
  }));
  conns_.emplace_back(remote_->FolderChanged.connect([this](const std::string&) {
    if (folders_) {
      folders_->RenderSlots();
      folders_->FollowRemote();
    }
  }));
  conns_.emplace_back(remote_->ConnectionChanged.connect([this] {
    if (folders_) {
      folders_->RenderSlots();
      folders_->RenderPairs();
    }
  }));

  // Content.
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(header_);
  v->addWidget(layout_->SwitchBar());
  v->addWidget(layout_->Body(), 1);
  v->addWidget(layout_->BottomBar());
  strip_ = new TransferStrip(host_.Title(), [this](const std::string& folder) { remote_->Navigate(folder); });
  v->addWidget(strip_);
  auto* statusWrap = new QWidget;
  statusWrap->setObjectName("statusLine");
  auto* sl = new QHBoxLayout(statusWrap);
  sl->setContentsMargins(16, 8, 16, 10);
  sl->addWidget(status_);
  status_->SetFullText(Q(Lang::Tr("왼쪽은 이 컴퓨터, 오른쪽은 서버입니다. 파일을 끌어 놓거나 가운데 단추로 옮기세요.")));
  v->addWidget(statusWrap);

  // Made last because makeFolders receives this window and may use its panes, layout and places
  // bar. Until here folders_ is null, which is why the callbacks above test it.
  if (neighbours_.makeFolders) folders_ = neighbours_.makeFolders(*this);
  // Without the folder slots and pairs there is nothing to compare or pair.
  header_->ShowCompare(folders_ != nullptr);
  layout_->ShowFolderTools(folders_ != nullptr);
  if (folders_) {
    folders_->RenderSlots();
    folders_->RenderPairs();
  }

  UpdateButtons();
  // The filter sits on the application so that OnKeyDown gets a key before the focused child does.
  // The destructor must remove it again.
  qApp->installEventFilter(this);
  App::Log(LogPrefix + std::string("opened ") + host_.Title());
}

// Teardown order matters: the signal connections go before the objects their callbacks use, and
// the folder tools, which were given this window, go before the panes.
TransferWindow::~TransferWindow() {
  qApp->removeEventFilter(this);
  auto& windows = Registry();
  for (auto it = windows.begin(); it != windows.end();) {
    // Compares pointers instead of looking up the identifier, so a window made directly through
    // the constructor cannot remove the entry of another window for the same host. Dead entries
    // are dropped on the way.
    if (!it->second || it->second.data() == this) it = windows.erase(it);
    else ++it;
  }
  login_->Close();
  conns_.clear();
  navigateConn_.disconnect();
  folders_.reset();
  // The panes first: the remote pane waits for its workers, which use the file host.
  delete remote_;
  remote_ = nullptr;
  delete local_;
  local_ = nullptr;
}

// ---- Buttons and transfers ----

void TransferWindow::UpdateButtons() {
  // Callable at any point of construction: it does nothing until both panes and the layout exist.
  // The header is made before the layout, so it needs no check of its own.
  if (!remote_ || !local_ || !layout_) return;
  const bool connected = remote_->Connected();
  header_->EnableCompare(connected);
  layout_->ShowSelection(connected, local_->Selected().size(), remote_->SelectedFiles().size());
}

// Sends the full paths of the chosen local items to the folder the remote pane shows now. An empty
// selection only changes the status line and starts no batch.
void TransferWindow::UploadSelection() {
  std::vector<std::string> paths;
  for (const auto& item : local_->Selected()) paths.push_back(item.FullPath);
  if (paths.empty()) {
    SetStatus(Q(Lang::Tr("고른 항목이 없습니다")));
    return;
  }
  made_.Runs->UploadPaths(remote_->Folder(), paths);
}

// Hands over the chosen remote entries without a target folder. When the files have landed, the
// DownloadsLanded connection made in the constructor reloads the local pane.
void TransferWindow::DownloadSelection() {
  auto entries = remote_->SelectedFiles();
  if (entries.empty()) {
    SetStatus(Q(Lang::Tr("고른 항목이 없습니다")));
    return;
  }
  made_.Runs->DownloadToLocal(entries);
}

void TransferWindow::SetStatus(const QString& text) { status_->SetFullText(text); }
QString TransferWindow::StatusText() const { return status_->FullText(); }

// ---- Connection and log-in ----

void TransferWindow::OnState(std::optional<bool> state, const std::string& detail) {
  header_->ShowState(state, detail);
  UpdateButtons();
  if (state == true) {
    login_->Connected();
    App::Log(LogPrefix + std::string("connected to ") + host_.Title());
  } else if (state == false && files_->LoginRefused()) {
    const bool again = login_->Refused();
    App::Log(LogPrefix + std::string("log-in refused (") + std::to_string(login_->Failed()) + ") " + host_.Title());
    // Refused() decides whether to go on. The retry is posted so that it does not start a new
    // connection from inside the pane's own StateChanged signal.
    if (again) Later(this, [this] { remote_->Current(); });
  }
}

// Order matters here: the old connection is closed before the file host takes the new user, the
// count of refusals restarts, and only then does navigating connect again. The same name returns
// at once, so a working connection is kept.
void TransferWindow::ConnectAs(const std::string& user) {
  if (user == files_->Host().User) return;
  App::Log(LogPrefix + std::string("switching the log-in of ") + host_.Title());
  remote_->Close();
  files_->UseLogin(user);
  login_->Restart();
  header_->ShowAddress(files_->Host());
  remote_->Navigate("");
}

void TransferWindow::AskUser() {
  auto typed = UI::Dialogs::Prompt(this, Q(Lang::Tr("다른 사용자로 로그인")),
                                   Q(Lang::TrFormat("{0}에 로그인할 사용자 이름", host_.Address)),
                                   Q(files_->Host().User), Q(Lang::Tr("확인")), false);
  if (!typed) return;
  // A name of only blanks trims to nothing and is treated like a cancelled prompt.
  std::string name(Sys::TrimAscii(typed->toStdString()));
  if (!name.empty()) ConnectAs(name);
}

void TransferWindow::NavigateRemote(const std::string& folder) {
  App::Log(LogPrefix + std::string("open ") + folder + (remote_->Connected() ? "" : " (after connecting)"));
  if (remote_->Connected()) {
    remote_->Navigate(folder);
    return;
  }
  // Assigning to the scoped connection drops the earlier one, so when several folders are asked
  // for before connecting, only the last is opened.
  navigateConn_ = remote_->ConnectionChanged.connect([this, folder] {
    if (!remote_->Connected()) return;
    // Disconnecting makes this a one-time wish; a later reconnect does not jump back to the
    // folder. The navigation is posted so that it runs after the ConnectionChanged signal has
    // finished.
    navigateConn_.disconnect();
    Later(this, [this, folder] { remote_->Navigate(folder); });
  });
}

// ---- Pairs ----

QMenu* TransferWindow::PairsMenu() {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setFont(Ui::FontOf(12.5));
  std::vector<TransferWindowFolders::PairItem> pairs = folders_ ? folders_->Pairs() : std::vector<TransferWindowFolders::PairItem>{};
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& pair = pairs[i];
    // The number is the digit key of the pair: index 0 shows 1, index 8 shows 9, and index 9 shows
    // 0 because 10 % 10 is 0. Pairs from index 10 on have no key and get the marker.
    std::string head = i < 10 ? std::to_string((i + 1) % 10) : std::string(PairMarker);
    QAction* a = menu->addAction(Q(head + "  " + pair.Name));
    QFont f = Ui::FontOf(12.5, pair.Active ? 600 : 400);
    a->setFont(f);
    a->setToolTip(Q(pair.Local + "  \xE2\x87\x84  " + pair.Remote));
    // The action keeps the index, not the pair, so UsePair must still see the pairs in the order
    // Pairs() returned when the menu was built.
    connect(a, &QAction::triggered, this, [this, i] {
      if (folders_) folders_->UsePair(i);
    });
  }
  menu->setToolTipsVisible(true);
  if (!pairs.empty()) menu->addSeparator();
  QAction* add = menu->addAction(AddGlyph + "  " + Q(Lang::Tr("지금 두 폴더를 짝으로 저장")));
  add->setEnabled(remote_->Connected() && !remote_->Folder().empty());
  connect(add, &QAction::triggered, this, [this] {
    if (folders_) folders_->AddPair();
  });
  QAction* linked = menu->addAction(Q(Lang::Tr("두 폴더 함께 이동")));
  linked->setCheckable(true);
  linked->setChecked(Base::Prefs::GetBool(LinkedBrowsingKey, false));
  connect(linked, &QAction::triggered, this, [] {
    // Flips the stored setting instead of taking the action's check mark, so the setting read at
    // the click decides the result.
    Base::Prefs::SetBool(LinkedBrowsingKey, !Base::Prefs::GetBool(LinkedBrowsingKey, false));
  });
  return menu;
}

// ---- Keys, opening and closing ----

bool TransferWindow::OnKeyDown(QKeyEvent* e) {
  if (qobject_cast<QLineEdit*>(QApplication::focusWidget())) return false;  // typing is never taken
  // Leaves out other modifier bits, such as the keypad flag, which would make the exact
  // comparisons with Ctrl below fail.
  const auto mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const int key = e->key();
  // Tab and Shift+Tab do the same, as there are only two sides. In the narrow layout the shown
  // side is swapped; otherwise the focus moves to the other pane, or to the remote one when it is
  // in neither.
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
    if (layout_->LayoutMode() == TransferLayout::Narrow) {
      layout_->ShowSide(!layout_->RemoteShown());
    } else {
      QWidget* focus = QApplication::focusWidget();
      if (focus && (focus == remote_ || remote_->isAncestorOf(focus))) local_->setFocus();
      else remote_->setFocus();
    }
    return true;
  }
  if (mods == Qt::ControlModifier && key == Qt::Key_Right) {
    // The tile's enabled state is the condition for the key too. The key counts as taken even when
    // the tile is off, so it never reaches the focused control.
    if (layout_->UploadTile()->isEnabled()) UploadSelection();
    return true;
  }
  if (mods == Qt::ControlModifier && key == Qt::Key_Left) {
    if (layout_->DownloadTile()->isEnabled()) DownloadSelection();
    return true;
  }
  int digit = FilePane::SlotOfKey(key);
  // With Shift the key is the digit key's other symbol ("!" for 1 on many layouts); the digit
  // row's X key codes (10 to 19 for 1 to 9 and 0) name the digit on every layout.
  if (digit == 0 && (mods & Qt::ShiftModifier)) {
    const quint32 code = e->nativeScanCode();
    // Code 10 gives 1, code 18 gives 9 and code 19 gives 10, the digit for the 0 key.
    if (code >= 10 && code <= 19) digit = static_cast<int>(code) - 9;
  }
  if (digit > 0 && folders_) return folders_->KeyCommand(digit, mods);
  return false;
}

bool TransferWindow::eventFilter(QObject* watched, QEvent* e) {
  // Keys reach the window before the focused control sees them.
  if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) {
    auto* w = qobject_cast<QWidget*>(watched);
    // The application filter sees the events of every object, so only widgets inside this window
    // pass. Dialogs and menus are windows of their own and keep their keys.
    if (w && w->window() == this) {
      auto* k = static_cast<QKeyEvent*>(e);
      if (e->type() == QEvent::ShortcutOverride) {
        // Tab and Ctrl+arrows must not move the focus or scroll first.
        return false;
      }
      if (OnKeyDown(k)) return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

void TransferWindow::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (layout_) layout_->ApplyWidth(width());
}

void TransferWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // A window can be shown more than once; only the first show connects and sends the local pane to
  // the home folder.
  if (opened_) return;
  opened_ = true;
  if (layout_->LayoutMode() == TransferLayout::Unset) layout_->ApplyWidth(width());
  remote_->Current();
  Later(this, [this] {
    local_->Navigate(QDir::homePath().toStdString());
    local_->setFocus();
  });
}

// Closes at once when the user has agreed, the program is quitting, or neither the window's own
// group nor the runs' group has a batch running. Otherwise the close is refused and the question
// is posted, so that this event ends before a dialog opens.
void TransferWindow::closeEvent(QCloseEvent* e) {
  const bool quitting = neighbours_.quitting && neighbours_.quitting();
  if (closeConfirmed_ || quitting || (group_->CountRunning() == 0 && made_.Runs->Group().CountRunning() == 0)) {
    group_->CancelAll();
    remote_->Close();
    files_->Close();
    e->accept();
    return;
  }
  e->ignore();
  QPointer<TransferWindow> self(this);
  Later(this, [self] {
    bool yes = self->AskCancel ? self->AskCancel()
                               : UI::Dialogs::Ask(self, Q(Lang::Tr("전송 중")),
                                                  Q(Lang::Tr("진행 중인 전송이 있습니다. 모두 멈추고 창을 닫을까요?")),
                                                  Q(Lang::Tr("멈추고 닫기")), true);
    // The dialog runs its own event loop, in which the window can be destroyed, so the pointer is
    // checked again before use.
    if (!self || !yes) return;
    self->group_->CancelAll();
    self->made_.Runs->Group().CancelAll();
    // Set before closing again, so the second closeEvent passes without asking even if cancelled
    // batches still count as running.
    self->closeConfirmed_ = true;
    self->close();
  });
}

}  // namespace Pylonar::Sftp
