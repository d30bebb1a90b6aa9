/*
 * Shows one remote folder as a list and keeps the connection behind it alive. Navigate numbers
 * each load and hands it to a worker, which gets the client under core_'s lock, lists and sorts,
 * then posts to ShowListing or ListingFailed; ShowListing stores the result and Render draws it.
 * Filtering and sorting only run Render again on the stored listing. Workers share core_ (client,
 * home, load counter) with the panel, while widgets are changed through Post. A lost connection
 * goes through NoteFailure to OnLoss, which reconnects or shows a card with a retry.
 */
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/kit/qt_text.h"
#include "main/ssh/sftp/ui/failure_texts.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ssh/sftp/ui/folder_places.h"
#include "main/ssh/sftp/ui/panel_list_area.h"
#include "main/ssh/sftp/ui/remote_paths.h"
#include "main/ssh/sftp/ui/shell_follow.h"
#include "main/ssh/sftp/ui/ssh_view_side.h"
#include "main/ssh/text_pattern.h"
#include "main/text/shell_quote.h"
#include "main/kit/flow_layout.h"
#include "main/kit/generic.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Sftp {

using Base::App;
using Base::Lang;
using UI::Ui;

namespace {

using UI::Q;

const QString RemoteGlyph = QString::fromUtf8("\xE2\x9D\x8F");   // 🗄
const QString TitleGlyph = QString::fromUtf8("\xE2\x9D\x8F");    // 📂
const QString MenuGlyph = QString::fromUtf8("\xE2\x8B\xAF");         // ⋯
const QString HideGlyph = QString::fromUtf8("\xE2\x9C\x95");         // ✕
const QString FollowGlyph = QString::fromUtf8("\xE2\x87\x84");       // ⇄
const QString UpGlyph = QString::fromUtf8("\xE2\x86\x91");           // ↑
const QString BookmarksGlyph = QString::fromUtf8("\xE2\x9A\x91");// 🔖
const QString FilterGlyph = QString::fromUtf8("\xE2\x89\xA1");   // 🔍
const QString ReloadGlyph = QString::fromUtf8("\xE2\x9F\xB3");       // ⟳
const QString NewFolderGlyph = QString::fromUtf8("\xE2\x8A\x9E");    // ＋
const QString UploadGlyph = QString::fromUtf8("\xE2\xAC\x86");       // ⤒
const QString ConnectingGlyph = QString::fromUtf8("\xE2\x8B\xAF");   // ⏳
const QString FailGlyph = QString::fromUtf8("\xE2\x9A\xA0");         // ⚠

// Gives the type name for log lines. The first cast that fits wins, so a type derived from one
// tested earlier would be logged under that earlier name.
std::string KindOf(const std::exception& e) {
  if (dynamic_cast<const Ssh::SshError*>(&e)) return "SshError";
  if (dynamic_cast<const SftpError*>(&e)) return "SftpError";
  if (dynamic_cast<const FileHostError*>(&e)) return "FileHostError";
  if (dynamic_cast<const FileHostCancelled*>(&e)) return "FileHostCancelled";
  if (dynamic_cast<const std::system_error*>(&e)) return "system_error";
  return "exception";
}

}  // namespace

// A folder of size 0 and time 5 gives "There { IsDirectory = True, Size = 0, Modified = 5 }".
std::string SftpPanel::There::ToString() const {
  return "There { IsDirectory = " + std::string(IsDirectory ? "True" : "False") + ", Size = " + std::to_string(Size) +
         ", Modified = " + std::to_string(Modified) + " }";
}

// ---- Construction ----

SftpPanel::SftpPanel(IFileHost* host, const std::optional<QString>& title, Operations ops)
    : core_(std::make_shared<Core>()), host_(host), side_(dynamic_cast<SshViewSide*>(host)), ops_(std::move(ops)), places_(std::make_unique<FolderPlaces>(*this)) {
  // The host stays a raw pointer, here and in core_, and workers use it too, so it must outlive
  // the panel. side_ is null when the host is not an SshViewSide; the panel then has no menu, hide
  // or follow button.
  core_->host = host;
  setObjectName("sftpPanel");
  setAutoFillBackground(true);
  {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Ui::BandTone.Color());
    setPalette(pal);
  }
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  // Header.
  auto* header = new QWidget;
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(12, 10, 8, 2);
  hl->setSpacing(8);
  hl->addWidget(Ui::IconText(title ? TitleGlyph : RemoteGlyph, 14, title ? Ui::AccentTone : Ui::HighlightTone));
  hl->addWidget(Ui::Text(title ? *title : Q(Lang::Tr("원격 파일")), 14, std::nullopt, 600), 1);
  if (side_) {
    auto* menu = Ui::GlyphButton(MenuGlyph, Q(Lang::Tr("패널 메뉴")), 13);
    connect(menu, &QToolButton::clicked, this, [this, menu] { side_->PanelMenu(this, menu); });
    auto* hide = Ui::GlyphButton(HideGlyph, Q(Lang::Tr("패널 숨기기")), 11);
    connect(hide, &QToolButton::clicked, this, [this] { side_->ToggleSftpPanel(); });
    hl->addWidget(menu);
    hl->addWidget(hide);
  }
  v->addWidget(header);

  // Tool row.
  toolRow_ = new QWidget;
  auto* tools = new UI::FlowLayout(toolRow_, 2);
  tools->setContentsMargins(8, 0, 8, 6);
  // Builds one button of the row. With bound set it also lands in bound_, whose widgets
  // SetConnected enables and disables; the others depend only on the visibility of the whole row.
  auto tool = [&](const QString& glyph, const QString& tip, std::function<void()> act, bool bound) {
    auto* b = Ui::GlyphButton(glyph, tip, 13);
    connect(b, &QToolButton::clicked, this, [act] { act(); });
    tools->addWidget(b);
    if (bound) bound_.push_back(b);
    return b;
  };
  if (side_) {
    // The click reads follow_ when it happens, not now: the button has to exist first because
    // ShellFollow takes it in its constructor.
    auto* button = tool(FollowGlyph, Q(Lang::Tr("터미널의 폴더 따라가기")), [this] { follow_->Toggle(); }, true);
    button->setObjectName("follow");
    follow_ = std::make_unique<ShellFollow>(*this, *side_, button);
  }
  tool(UpGlyph, Q(Lang::Tr("상위 폴더")), [this] { Navigate(ParentOf(folder_)); }, true)->setObjectName("up");
  auto* marks = Ui::GlyphButton(BookmarksGlyph, Q(Lang::Tr("북마크")), 13);
  marks->setObjectName("bookmarks");
  connect(marks, &QToolButton::clicked, this, [this, marks] { Ui::Menu(places_->Menu(), marks, Ui::Below); });
  tools->addWidget(marks);
  bound_.push_back(marks);
  tool(FilterGlyph, Q(Lang::Tr("이름 거르기 (Ctrl+F)")), [this] { ToggleFilter(); }, true)->setObjectName("filter");
  tool(ReloadGlyph, Q(Lang::Tr("새로 고침 (F5)")), [this] { Current(); }, false)->setObjectName("reload");
  // This button and the next exist only if their operation was passed in, so their click handlers
  // call it without testing it again.
  if (ops_.NewFolder) tool(NewFolderGlyph, Q(Lang::Tr("새 폴더")), [this] { ops_.NewFolder(); }, true);
  if (ops_.PickUpload) tool(UploadGlyph, Q(Lang::Tr("올리기")), [this] { ops_.PickUpload(); }, true);
  v->addWidget(toolRow_);

  // Path bar.
  path_ = Ui::Input("", "");
  path_->setObjectName("path");
  path_->setFont(Ui::FontOf(12.5));
  path_->setTextMargins(3, 0, 3, 0);
  // Spaces around the typed path are dropped; an empty field becomes Navigate(""), which opens the
  // home folder.
  connect(path_, &QLineEdit::returnPressed, this, [this] { Navigate(std::string(Sys::TrimAscii(path_->text().toStdString()))); });
  auto* pathWrap = new QWidget;
  auto* pw = new QHBoxLayout(pathWrap);
  pw->setContentsMargins(12, 0, 12, 6);
  pw->addWidget(path_);
  v->addWidget(pathWrap);
  pathWrap->setObjectName("pathBar");

  // Bookmark bar.
  v->addWidget(places_->Bar());

  // Filter box.
  filter_ = Ui::Input("", Q(Lang::Tr("이름으로 거르기 (/정규식/)")));
  filter_->setObjectName("filterBox");
  filter_->setFont(Ui::FontOf(12.5));
  // Each change of the text redraws from listing_; the folder is not listed again.
  connect(filter_, &QLineEdit::textChanged, this, [this] { Render(); });
  v->addWidget(FilePane::FilterRow(filter_));

  // Show-hidden switch with the sort buttons.
  listBar_ = FilePane::MakeListBar([] { return Base::Prefs::GetBool(ShowHiddenKey, true); },
                                   [](bool on) { Base::Prefs::SetBool(ShowHiddenKey, on); }, [this] { Render(); });
  v->addWidget(listBar_);

  // List.
  area_ = std::make_unique<PanelListArea>(FilePane::ListArea());
  v->addWidget(area_->Scroll(), 1);

  // Status bar.
  auto* warn = Ui::IconText(FailGlyph, 12, Ui::DangerTone);
  warn->setContentsMargins(0, 0, 6, 0);
  warn->setVisible(false);
  warn_ = warn;
  message_ = Ui::Text("", 12, Ui::MutedTone);
  count_ = Ui::Text("", 12, Ui::MutedTone);
  count_->setContentsMargins(10, 0, 0, 0);
  v->addWidget(FilePane::StatusLine(warn_, message_, count_, 0));
  // Must come after filter_, count_ and area_ are made, because AttachChoice hands them to list_.
  AttachChoice();

  places_->Render();
  // The constructor starts no load. The panel waits with the connecting card until its holder
  // calls Navigate.
  SetConnected(false);
  ShowConnectingCard();
}

void SftpPanel::AttachChoice() {
  // Render keeps the choice among the shown entries.
  list_.Attach({.panel = this, .filter = filter_, .count = count_, .scroll = area_->Scroll(), .revealMargin = 8},
               {.counted = [this] { return list_.Chosen(list_.Shown()); }, .changed = [this] { SelectionChanged(); }},
               {.render = [this] { Render(); },
                .open =
                    [this] {
                      // Opening and renaming act on exactly one chosen entry and do nothing for
                      // none or several; removing takes any number above zero.
                      const auto selected = SelectedFiles();
                      if (selected.size() == 1) OpenEntry(selected.front());
                    },
                .parent = [this] { Navigate(ParentOf(folder_)); },
                .reload = [this] { Current(); },
                .rename =
                    [this] {
                      const auto selected = SelectedFiles();
                      if (selected.size() == 1 && ops_.Rename) ops_.Rename(selected.front());
                    },
                .remove =
                    [this] {
                      const auto selected = SelectedFiles();
                      if (!selected.empty() && ops_.Delete) ops_.Delete(selected);
                    },
                .commandsOn = [this] { return connected_; }});
}

SftpPanel::~SftpPanel() {
  // Goes first because it was built with references to this panel and its button.
  follow_.reset();
  {
    // The client is disconnected before the wait below, so a worker that is still listing is not
    // waited for on a live connection. A worker that is just connecting holds this lock, and the
    // destructor then waits for it here.
    std::lock_guard<std::mutex> l(core_->lock);
    if (core_->client) core_->client->Disconnect();
    core_->client.reset();
  }
  // The workers use this panel through a raw pointer, so all of them must end before its members
  // go. The list is swapped out so that the wait does not hold workersMu_.
  std::vector<std::shared_future<void>> workers;
  {
    std::lock_guard<std::mutex> l(workersMu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.wait();
}

std::shared_future<void> SftpPanel::Spawn(std::function<void()> work) {
  // The last future of a std::async task blocks in its destructor until the task ends. The copy
  // kept in workers_ is what lets callers drop the returned future without stalling.
  std::shared_future<void> f = std::async(std::launch::async, [work = std::move(work)] {
                                 try {
                                   work();
                                 } catch (const std::exception& e) {
                                   // A std::exception ends here in the log, so the returned future
                                   // says that the work is over, not that it succeeded.
                                   App::Log(std::string("sftp panel: worker failed: ") + e.what());
                                 }
                               }).share();
  std::lock_guard<std::mutex> l(workersMu_);
  // Removes only finished workers (a wait of zero seconds reports ready), so dropping their
  // futures cannot block. Without this the list would grow with every load.
  workers_.erase(std::remove_if(workers_.begin(), workers_.end(),
                                [](const std::shared_future<void>& w) {
                                  return w.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                                }),
                 workers_.end());
  workers_.push_back(f);
  return f;
}

void SftpPanel::Post(std::function<void(SftpPanel&)> fn) {
  // fn runs later, when the panel may be gone; the QPointer is null by then and the call is
  // dropped. This also covers results that a worker posted just before the destructor waited for
  // it.
  QPointer<SftpPanel> self = this;
  UI::UiTimer::Post([self, fn = std::move(fn)] {
    if (self) fn(*self);
  });
}

Hosts::Host SftpPanel::SavedHost() const { return host_->Host(); }

// ---- Connection ----

std::shared_ptr<SftpClient> SftpPanel::EnsureClient(Core& core) {
  // The caller must hold core.lock. A dead client is cleared before the new one is opened, so if
  // OpenSftp or RealPath throws, core.client is left empty and the next call tries again. The home
  // folder is asked for only while it is unknown, so a reconnect keeps it.
  if (core.client && core.client->IsConnected()) return core.client;
  if (core.client) {
    core.client->Disconnect();
    core.client.reset();
  }
  std::shared_ptr<SftpClient> fresh = core.host->OpenSftp();
  if (core.home.empty()) core.home = fresh->RealPath(".");
  core.client = fresh;
  return fresh;
}

std::shared_ptr<SftpClient> SftpPanel::Client() {
  // The lock is held while a connection is opened, so this can take long, and everything else that
  // needs the lock waits as well. The returned pointer keeps the client object alive after
  // DropClient, though disconnected.
  std::lock_guard<std::mutex> l(core_->lock);
  return EnsureClient(*core_);
}

std::vector<Entry> SftpPanel::ListFolder(SftpClient& client, const std::string& folder) {
  return client.ListDirectory(folder);
}

std::shared_future<void> SftpPanel::Navigate(const std::string& folder) {
  ShowStatus(Q(Lang::Tr("불러오는 중…")));
  // The newest load wins. If two folders are clicked quickly they get, say, 4 and 5; when the
  // listing of 4 arrives, loads is 5 and the result is dropped, whichever finished first.
  const int generation = ++core_->loads;
  auto core = core_;
  return Spawn([this, core, generation, folder] {
    try {
      std::shared_ptr<SftpClient> client;
      std::string home;
      {
        // Covers only connecting and reading home, not the listing. A second load that starts
        // during the connect waits here and then uses the same client.
        std::lock_guard<std::mutex> l(core->lock);
        client = EnsureClient(*core);
        home = core->home;
      }
      std::string target = folder.empty() ? home : folder;
      std::vector<Entry> all = ListFolder(*client, target);
      // The "." and ".." entries are left out, so they can be neither shown nor chosen for
      // deleting.
      std::vector<Entry> entries;
      for (auto& e : all)
        if (e.Name != "." && e.Name != "..") entries.push_back(std::move(e));
      // Folders first, then names without regard to ASCII case: file "b", file "A", folder "z"
      // become z, A, b. Names that differ only in case compare equal and keep the server's order.
      std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.Attrs.IsDirectory() != b.Attrs.IsDirectory()) return a.Attrs.IsDirectory();
        return Sys::AsciiLower(a.Name) < Sys::AsciiLower(b.Name);
      });
      // Saves posting a result that is already out of date. ShowListing tests again, since a newer
      // load can start between the post and its run.
      if (core->loads.load() != generation) {
        App::Log("sftp list dropped: " + target + " (a newer load started)");
        return;
      }
      Post([generation, target, home, entries = std::move(entries)](SftpPanel& p) mutable {
        p.ShowListing(generation, target, home, std::move(entries));
      });
    } catch (const std::exception&) {
      // Carries the exception with its real type to the posted call; ListingFailed and the
      // functions it calls tell failures apart by dynamic_cast.
      auto error = std::current_exception();
      Post([generation, folder, error](SftpPanel& p) { p.ListingFailed(generation, folder, error); });
    }
  });
}

void SftpPanel::ShowListing(int generation, const std::string& folder, const std::string& home,
                            std::vector<Entry> entries) {
  if (core_->loads.load() != generation) {
    App::Log("sftp list dropped: " + folder + " (a newer load started)");
    return;
  }
  // Compared before folder_ is overwritten. A reload of the same folder is no change and keeps the
  // selection, which Render then cuts down to the entries still shown.
  const bool changed = folder != folder_;
  folder_ = folder;
  home_ = home;
  SetConnected(true);
  if (changed) {
    list_.Reset();
    SelectionChanged();
    FolderChanged(folder);
  }
  places_->RememberFolder(folder);
  listing_ = std::move(entries);
  Render();
  ShowStatus(Q(Lang::Tr("준비됨")));
}

void SftpPanel::ListingFailed(int generation, const std::string& folder, std::exception_ptr error) {
  // Rethrowing is the way to get from the exception_ptr back to a typed reference. The failure is
  // logged even when a newer load has made it irrelevant.
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    App::Log("sftp list failed: " + folder + ": " + KindOf(e) + " | " + e.what());
    if (core_->loads.load() != generation) return;
    const std::string text = FailureTexts::For(e, SavedHost());
    bool hasClient = false;
    {
      std::lock_guard<std::mutex> l(core_->lock);
      hasClient = core_->client != nullptr;
    }
    // With a working client the old rows stay and only the status line reports, unless the
    // connection itself broke. connected_ can be true without a client: EnsureClient dropped a
    // dead one and the new connect failed. That case, like a failed first load, gets the card.
    if (connected_ && hasClient) {
      if (IsConnectionLoss(e)) NoteFailure(e);
      else ShowError(Q(Lang::Tr("폴더를 열지 못했습니다: ")) + Q(text));
      return;
    }
    SetConnected(false);
    StateChanged(false, text);
    area_->ShowCard(FailGlyph, Q(Lang::Tr("연결할 수 없습니다")), Q(text), Ui::DangerTone, [this] { Reconnect(); });
    ShowStatus("");
  }
}

void SftpPanel::Current() {
  // No folder yet and following is on: the follower gets the first chance. Home is opened only if
  // it left folder_ empty and no load was ever started; a load begun by Now makes loads nonzero
  // and is not overtaken.
  if (folder_.empty() && follow_ && follow_->On()) {
    follow_->Now(true);
    if (folder_.empty() && core_->loads.load() == 0) Navigate("");
  } else {
    Navigate(folder_);
  }
}

void SftpPanel::DropClient() {
  std::lock_guard<std::mutex> l(core_->lock);
  if (!core_->client) return;
  // A failing Disconnect must not keep the broken client in place, so its exception is swallowed
  // and the reset below still happens.
  try {
    core_->client->Disconnect();
  } catch (...) {
  }
  core_->client.reset();
}

void SftpPanel::Close() {
  // Runs while the client is still there, before DropClient takes it away.
  if (ops_.Closing) ops_.Closing();
  DropClient();
  {
    std::lock_guard<std::mutex> l(core_->lock);
    // Unlike Reconnect, closing also forgets home, so the next connection asks the server for it
    // again. folder_ stays.
    core_->home.clear();
  }
  home_.clear();
  SetConnected(false);
}

void SftpPanel::Reconnect() {
  DropClient();
  // With connected_ false, a failure of the load below shows the card with its retry instead of a
  // line in the status bar.
  SetConnected(false);
  // The state has three values: true once a listing has arrived, false with a text after a
  // failure, and no value while a connection is being tried.
  if (!StateChanged.empty()) StateChanged(std::nullopt, "");
  ShowConnectingCard();
  Navigate(folder_);
}

bool SftpPanel::IsConnectionLoss(const std::exception& e) {
  if (dynamic_cast<const Ssh::SshError*>(&e)) return true;
  // Of the system errors only those of a broken socket count: ECONNRESET is a loss, ENOENT is not
  // and leaves the connection alone.
  if (auto* s = dynamic_cast<const std::system_error*>(&e)) {
    int c = s->code().value();
    return c == ECONNRESET || c == ECONNABORTED || c == EPIPE || c == ENOTCONN || c == ETIMEDOUT;
  }
  return false;
}

void SftpPanel::NoteFailure(const std::exception& e) {
  if (!IsConnectionLoss(e)) return;
  // Serves only as an identity that OnLoss compares and never dereferences, so it does no harm if
  // the client is freed before the post runs.
  SftpClient* client = nullptr;
  {
    std::lock_guard<std::mutex> l(core_->lock);
    client = core_->client.get();
  }
  // Built now because the exception does not live until the posted call.
  const std::string text = KindOf(e) + " | " + e.what();
  Post([client, text](SftpPanel& p) { p.OnLoss(client, text); });
}

void SftpPanel::OnLoss(SftpClient* client, const std::string& text) {
  {
    std::lock_guard<std::mutex> l(core_->lock);
    // Several requests can fail on one broken client. The first report drops it, so later ones
    // carrying the same pointer no longer match and do not reconnect again.
    if (!client || core_->client.get() != client) return;
  }
  App::Log("sftp connection lost: " + text);
  const int64_t now = Sys::TickMs();
  // Limits automatic reconnects: a loss exactly ReconnectSpacingMs after the last one still
  // reconnects, one millisecond earlier shows the card. Reconnects by the card's button do not
  // move this time.
  if (now - lastAutoReconnect_ > ReconnectSpacingMs - 1) {
    lastAutoReconnect_ = now;
    Reconnect();
    return;
  }
  DropClient();
  SetConnected(false);
  StateChanged(false, Lang::Tr("연결이 끊어졌습니다"));
  area_->ShowCard(FailGlyph, Q(Lang::Tr("연결이 끊어졌습니다")), Q(Lang::Tr("다시 연결을 누르면 다시 시도합니다.")),
                  Ui::DangerTone, [this] { Reconnect(); });
}

void SftpPanel::SetConnected(bool flag) {
  for (QWidget* w : bound_) w->setEnabled(flag);
  toolRow_->setVisible(flag);
  // Hides the wrapper around the path field, so that its margins go too.
  path_->parentWidget()->setVisible(flag);
  path_->setEnabled(flag);
  places_->Bar()->setVisible(flag);
  listBar_->setVisible(flag);
  if (!flag) count_->SetFullText("");
  // Everything above is applied on each call, as the constructor needs for its first
  // SetConnected(false); the notifications below go out only on a real change.
  if (flag == connected_) return;
  connected_ = flag;
  if (flag) {
    StateChanged(true, "");
  } else {
    // Going offline clears the selection but does not call StateChanged; the callers do that
    // themselves where they have a reason text or a new attempt to report.
    list_.Selection().Clear();
    SelectionChanged();
  }
  ConnectionChanged();
}

// ---- Status bar and cards ----

void SftpPanel::ShowStatus(const QString& text) {
  // Posted, as is ShowError, so both can be called from a worker.
  Post([text](SftpPanel& p) {
    p.message_->SetTone(Ui::MutedTone);
    p.message_->SetFullText(text);
    p.message_->setToolTip("");
    p.warn_->setVisible(false);
  });
}

void SftpPanel::ShowError(const QString& text) {
  Post([text](SftpPanel& p) {
    p.message_->SetTone(Ui::DangerTone);
    p.message_->SetFullText(text);
    p.message_->setToolTip(text);
    p.warn_->setVisible(true);
  });
}

void SftpPanel::ShowFailure(const QString& prefix, const std::exception& e) {
  // The text is made at once, since e may be gone when the posted ShowError runs.
  ShowError(prefix + Q(FailureTexts::For(e, SavedHost())));
}

void SftpPanel::ShowConnectingCard() {
  const Hosts::Host h = SavedHost();
  area_->ShowCard(ConnectingGlyph, Q(Lang::Tr("연결하는 중…")), Q(h.User + "@" + h.Address), std::nullopt);
}

// ---- Rows ----

std::string SftpPanel::OwnerText(const Entry& entry) const { return owners_.Text(entry); }

void SftpPanel::ProbeOwners() {
  // Every Render calls this, but the command runs at most once per panel. The flag is set before
  // the worker starts, so the Render that follows the answer does not ask again; without an answer
  // there is no second try.
  if (ownersRequested_ || SavedHost().Os == Hosts::HostOs::WINDOWS) return;
  ownersRequested_ = true;
  IFileHost* host = host_;
  Spawn([this, host] {
    std::optional<std::string> out = host->Run(RemoteOwners::Command, RemoteOwners::CommandSeconds);
    if (!out) return;
    Post([owners = RemoteOwners::Parse(*out)](SftpPanel& p) {
      p.owners_ = owners;
      p.Render();
    });
  });
}

std::function<bool(const std::string&)> SftpPanel::NameFilter() const {
  return FilePane::NameFilter(filter_->text().toStdString());
}

void SftpPanel::Render() {
  path_->setText(Q(folder_));
  places_->Render();
  list_.ClearRows();
  ProbeOwners();
  const auto test = NameFilter();
  // The switch hides names with a leading dot, such as ".profile"; an empty name passes, and
  // testing for it first keeps e.Name[0] valid.
  const bool showHidden = Base::Prefs::GetBool(ShowHiddenKey, true);
  std::vector<Entry> pass;
  for (const Entry& e : listing_)
    if (test(e.Name) && (showHidden || e.Name.empty() || e.Name[0] != '.')) pass.push_back(e);
  // Folders count as size 0, and so does a file whose size the server did not send; a missing time
  // counts as 0 too.
  list_.SetShown(UI::FileSort<Entry>(
      pass, [](const Entry& e) { return e.Attrs.IsDirectory(); }, [](const Entry& e) { return e.Name; },
      [](const Entry& e) { return e.Attrs.IsDirectory() ? int64_t(0) : int64_t(e.Attrs.Size.value_or(0)); },
      [](const Entry& e) { return int64_t(e.Attrs.MTime.value_or(0)); }));
  // Must follow SetShown, whose entries ShownPaths reads. It drops chosen entries that the filter
  // hides, so a delete cannot reach a file that is not visible.
  list_.Selection().KeepOnly(ShownPaths());

  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(6, 0, 4, 0);
  v->setSpacing(0);
  // The flag tells an empty folder apart from one whose entries are all filtered out.
  if (list_.Shown().empty()) v->addWidget(FilePane::EmptyLine(listing_.empty()));
  for (const Entry& e : list_.Shown()) {
    // An entry without a time is shown as the epoch, 1970-01-01 00:00 UTC in local time.
    std::string info = QDateTime::fromSecsSinceEpoch(e.Attrs.MTime.value_or(0)).toLocalTime()
                           .toString("yyyy-MM-dd HH:mm").toStdString();
    if (!e.Attrs.IsDirectory()) info += "  ·  " + FilePane::SizeText(int64_t(e.Attrs.Size.value_or(0))).toStdString();
    info += "  ·  " + ModeText(e) + "  ·  " + OwnerText(e);
    FileRow* row = FilePane::Row(e.Attrs.IsDirectory(), e.Attrs.IsSymlink(), Q(e.Name), Q(info));
    std::function<void(QMouseEvent*)> drag;
    // Rows can be dragged only when LocalFolder is set. The drag itself carries just a marker; the
    // receiver finds the source panel in DraggedRemote.
    if (LocalFolder) drag = [this](QMouseEvent*) {
      FilePane::DraggedRemote = this;
      FilePane::StartDrag(this, FilePane::RemoteMarker);
    };
    // The callbacks hold their own copy of the entry, because e refers into a list that the next
    // Render replaces.
    list_.Place(
        v, row, e, !e.Name.empty() && e.Name[0] == '.' ? 0.65 : 1.0, [this, e] { OpenEntry(e); }, drag,
        [this, e] { return RowMenu(e); });
  }
  v->addStretch(1);
  area_->SetContent(content, list_.Shown().empty() ? View::Line : View::Rows);
  UpdateCounts();
}

void SftpPanel::OpenEntry(const Entry& entry) {
  // Without an OpenInEditor operation, opening a file does nothing.
  if (entry.Attrs.IsDirectory()) Navigate(entry.FullName);
  else if (ops_.OpenInEditor) ops_.OpenInEditor(entry);
}

std::vector<std::string> SftpPanel::ShownPaths() const { return list_.ShownKeys(); }

std::vector<Entry> SftpPanel::SelectedFiles() const { return list_.Chosen(listing_); }

void SftpPanel::ClickRow(const Entry& entry, Qt::KeyboardModifiers modifiers) { list_.Click(entry, modifiers); }

void SftpPanel::RefreshMarks() { list_.Refresh(); }

void SftpPanel::UpdateCounts() { list_.UpdateCount(); }

// ---- Filter, keys, drops ----

void SftpPanel::ToggleFilter() { list_.ToggleFilter(); }

void SftpPanel::keyPressEvent(QKeyEvent* e) {
  // Keys that list_ does not take go on to QWidget, so that parent widgets can still handle them.
  if (!list_.Press(e)) QWidget::keyPressEvent(e);
}

void SftpPanel::RunCommand(int command, Qt::KeyboardModifiers modifiers) { list_.Run(command, modifiers); }

namespace {
bool CarriesFiles(const QMimeData* data) {
  // A marker decides alone: a drag from the local list is taken, one from a remote panel is
  // refused even if it has URLs. Only drags without a marker are judged by their URLs.
  if (auto marker = FilePane::DragText(data)) return *marker == FilePane::LocalMarker;
  return data && data->hasUrls();
}
}  // namespace

// Qt sends moves and the drop only after the enter event was accepted, so both events use the same
// test.
void SftpPanel::dragEnterEvent(QDragEnterEvent* e) { dragMoveEvent(e); }

void SftpPanel::dragMoveEvent(QDragMoveEvent* e) {
  if (connected_ && CarriesFiles(e->mimeData())) {
    e->setDropAction(Qt::CopyAction);
    e->accept();
  } else {
    e->ignore();
  }
}

void SftpPanel::dropEvent(QDropEvent* e) {
  // Tested again because the connection can be lost while the drag is under way.
  if (!connected_) return;
  std::vector<std::string> paths;
  if (FilePane::DragText(e->mimeData()) == QString(FilePane::LocalMarker)) {
    // The local list's drag holds only the marker, so its paths come from the shared DraggedLocal.
    paths = FilePane::DraggedLocal;
  } else if (e->mimeData()->hasUrls()) {
    // URLs that are not local files, such as web links, are skipped; if nothing is left, the drop
    // is not accepted and no upload starts.
    for (const QUrl& u : e->mimeData()->urls())
      if (u.isLocalFile()) paths.push_back(u.toLocalFile().toStdString());
  }
  if (paths.empty()) return;
  e->setDropAction(Qt::CopyAction);
  e->accept();
  if (ops_.UploadPaths) ops_.UploadPaths(folder_, paths);
}

}  // namespace Pylonar::Sftp
