#include "main/ssh/sftp/ui/transfer_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/ssh/sftp/ui/key_phrase_prompt.h"
#include "main/ssh/sftp/ui/local_panel.h"
#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/ssh/sftp/ui/transfer_strip.h"
#include "main/kit/controls.h"
#include "main/kit/flow_layout.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "platform/text.h"

namespace Pylonar::Sftp {

using Base::App;
using Base::Lang;
using UI::Tone;
using UI::Ui;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

const QString UploadGlyph = QString::fromUtf8("\xE2\x86\x92");    // →
const QString DownloadGlyph = QString::fromUtf8("\xE2\x86\x90");  // ←
const QString CompareGlyph = QString::fromUtf8("\xE2\x87\x84");   // ⇄
const QString UserGlyph = QString::fromUtf8("\xE2\x9C\x8E");      // ✎
const QString PairsGlyph = QString::fromUtf8("\xE2\x87\x86");     // ⇆
const QString AddGlyph = "+";
const char* BadgePrefix = "\xE2\x97\x8F ";                         // ●

// A rounded area in a tone, resolved when painted; an outline when one is given.
class RoundFrame : public QWidget {
 public:
  RoundFrame(Tone fill, double radius, std::optional<Tone> outline = std::nullopt)
      : fill_(fill), radius_(radius), outline_(outline) {}
  void SetFill(Tone fill) {
    fill_ = fill;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = radius_ * UI::Look::CornerScale();
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, r, r);
    p.fillPath(path, fill_.Color());
    if (outline_) {
      p.setPen(QPen(outline_->Color(), 1));
      p.drawPath(path);
    }
  }

 private:
  Tone fill_;
  double radius_;
  std::optional<Tone> outline_;
};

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
  const std::string key = host.Id;
  auto& windows = Registry();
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
      passwords_(std::move(passwords)),
      login_(std::make_shared<Login>()),
      neighbours_(std::move(neighbours)) {
  setObjectName("transferWindow");
  setAttribute(Qt::WA_DeleteOnClose, true);
  const QString windowName = Q(Lang::Tr("파일 전송"));

  // Fields.
  status_ = Ui::Text("", 12, Ui::MutedTone);
  placesBar_ = new QWidget;
  placesBar_->setObjectName("placesBar");
  new UI::FlowLayout(placesBar_, 4);
  placesBar_->layout()->setContentsMargins(0, 0, 0, 0);
  upload_ = Tile(UploadGlyph, Q(Lang::Tr("올리기")), &uploadCaption_);
  upload_->setObjectName("uploadTile");
  download_ = Tile(DownloadGlyph, Q(Lang::Tr("내려받기")), &downloadCaption_);
  download_->setObjectName("downloadTile");
  compare_ = Ui::Button(Q(Lang::Tr("비교")), false, CompareGlyph);
  compare_->setObjectName("compare");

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
  {
    std::shared_ptr<Login> login = login_;
    QPointer<TransferWindow> self(this);
    auto source = [login, given = passwords_, self](const Hosts::Host& asked) {
      return PasswordStep(login, given, self, asked);
    };
    auto hostKey = [login, self](const Ssh::KnownHosts::Question& q) {
      std::function<std::optional<bool>()> ask = [self, q]() -> std::optional<bool> {
        if (!self) return false;
        return UI::Dialogs::Ask(self, Q(q.Title), Q(q.Message), Q(q.ConfirmText), q.Dangerous);
      };
      return UI::UiTimer::AskAndWait<bool>(ask, [login] { return login->closed.load(); }).value_or(false);
    };
    files_ = std::make_shared<FileHost>(source, host_, hostKey);
    files_->SetPhrases(PhrasePrompt(this));
  }
  made_ = PanelActions::NewPanel(files_, neighbours_.remote, Q(host_.Title()));
  remote_ = made_.Panel;
  remote_->LocalFolder = [this] { return local_ ? local_->Folder() : std::string(); };
  remote_->InTransferWindow = true;
  remote_->setAutoFillBackground(false);
  conns_.emplace_back(made_.Runs->DownloadsLanded.connect([this] {
    if (local_) local_->Reload();
  }));

  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);

  // Header.
  auto* header = new QWidget;
  header->setObjectName("header");
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(16, 12, 16, 10);
  hl->setSpacing(0);
  auto* wrap = new QWidget;
  auto* wl = new UI::FlowLayout(wrap, 0);
  wl->setContentsMargins(0, 0, 10, 0);
  heading_ = Ui::Text(windowName, 16, std::nullopt, 600);
  heading_->setContentsMargins(0, 2, 10, 2);
  wl->addWidget(heading_);
  address_ = Ui::Text(AddressFor(host_), 12.5, Ui::MutedTone);
  address_->setObjectName("address");
  address_->setContentsMargins(0, 4, 10, 2);
  wl->addWidget(address_);
  auto* user = Ui::GlyphButton(UserGlyph, Q(Lang::Tr("다른 사용자로 로그인")), 13);
  user->setObjectName("userButton");
  user->setContentsMargins(0, 2, 8, 2);
  connect(user, &QToolButton::clicked, this, [this] { AskUser(); });
  wl->addWidget(user);
  badge_ = new RoundFrame(Ui::WarningTone.WithAlpha(40), 10);
  badge_->setObjectName("badge");
  auto* bl = new QHBoxLayout(badge_);
  bl->setContentsMargins(9, 3, 9, 3);
  wl->addWidget(badge_);
  hl->addWidget(wrap, 1);
  compare_->setToolTip(Q(Lang::Tr("두 폴더를 비교합니다")));
  connect(compare_, &QPushButton::clicked, this, [this] {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(Ui::FontOf(12.5));
    menu->addAction(CompareGlyph + "  " + Q(Lang::Tr("폴더 비교")), this, [this] {
      if (folders_) folders_->Compare(false);
    });
    menu->addAction(CompareGlyph + "  " + Q(Lang::Tr("하위 폴더까지 비교")), this, [this] {
      if (folders_) folders_->Compare(true);
    });
    Ui::Menu(menu, compare_, Ui::BelowRight);
  });
  hl->addWidget(compare_, 0, Qt::AlignVCenter);

  // Remote pane wiring, then the badge says connecting.
  conns_.emplace_back(remote_->StateChanged.connect([this](std::optional<bool> s, const std::string& d) { OnState(s, d); }));
  conns_.emplace_back(remote_->ConnectionChanged.connect([this] { UpdateButtons(); }));
  conns_.emplace_back(remote_->SelectionChanged.connect([this] { UpdateButtons(); }));
  SetState(std::nullopt, "");

  // Local pane.
  local_ = new LocalPanel(placesBar_, neighbours_.local);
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
  conns_.emplace_back(local_->RemoteDropped.connect([this](QPointer<SftpPanel> source) {
    if (source && source == remote_) DownloadSelection();
  }));

  // Middle column.
  middle_ = new QWidget;
  middle_->setObjectName("middle");
  middle_->setFixedWidth(80);
  auto* ml = new QVBoxLayout(middle_);
  ml->setContentsMargins(4, 0, 4, 0);
  ml->setSpacing(8);
  ml->addStretch(1);
  upload_->setToolTip(Q(Lang::Tr("고른 파일을 서버로 올립니다 (Ctrl+→)")));
  connect(upload_, &QPushButton::clicked, this, [this] { UploadSelection(); });
  download_->setToolTip(Q(Lang::Tr("고른 파일을 이 컴퓨터로 내려받습니다 (Ctrl+←)")));
  connect(download_, &QPushButton::clicked, this, [this] { DownloadSelection(); });
  ml->addWidget(upload_, 0, Qt::AlignHCenter);
  ml->addWidget(download_, 0, Qt::AlignHCenter);
  auto* rule = new RoundFrame(Ui::LineTone, 0);
  rule->setFixedHeight(1);
  auto* ruleWrap = new QWidget;
  auto* rw = new QVBoxLayout(ruleWrap);
  rw->setContentsMargins(4, 4, 4, 4);
  rw->addWidget(rule);
  ml->addWidget(ruleWrap);
  pairsLabel_ = new QWidget;
  pairsLabel_->setObjectName("pairsLabel");
  auto* pl = new QHBoxLayout(pairsLabel_);
  pl->setContentsMargins(0, 0, 0, 0);
  pl->setSpacing(5);
  pl->addStretch(1);
  pl->addWidget(Ui::Text(Q(Lang::Tr("폴더 짝")), 11, Ui::MutedTone, 600));
  pl->addStretch(1);
  pairsLabel_->setToolTip(Q(Lang::Tr("짝지은 두 폴더를 한 번에 엽니다")));
  ml->addWidget(pairsLabel_);
  auto* pairsBox = new QWidget;
  pairsBar_ = new QVBoxLayout(pairsBox);
  pairsBar_->setContentsMargins(0, 0, 0, 0);
  pairsBar_->setSpacing(3);
  ml->addWidget(pairsBox);
  ml->addStretch(1);

  // Body.
  auto* bodyBox = new QWidget;
  body_ = new QGridLayout(bodyBox);
  body_->setContentsMargins(6, 0, 6, 0);
  body_->setHorizontalSpacing(0);
  auto rail = [](QVBoxLayout** layout, const QMargins& m) {
    auto* box = new QWidget;
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(m);
    l->setSpacing(3);
    l->addStretch(1);
    *layout = l;
    return box;
  };
  leftRailBox_ = rail(&leftRail_, QMargins(0, 6, 6, 6));
  rightRailBox_ = rail(&rightRail_, QMargins(6, 6, 0, 6));
  localCard_ = PaneCard(local_);
  localCard_->setObjectName("localCard");
  remoteCard_ = PaneCard(remote_);
  remoteCard_->setObjectName("remoteCard");
  body_->addWidget(leftRailBox_, 0, 0, Qt::AlignTop);
  body_->addWidget(localCard_, 0, 1);
  body_->addWidget(middle_, 0, 2);
  body_->addWidget(remoteCard_, 0, 3);
  body_->addWidget(rightRailBox_, 0, 4, Qt::AlignTop);
  body_->setColumnStretch(1, 1);
  body_->setColumnStretch(3, 1);

  // The slot buttons of the panes' headers.
  auto slotButton = [this](bool remote, const QString& tip) {
    auto* b = Ui::Button(QString(), false);
    b->setObjectName(remote ? "remoteSlot" : "localSlot");
    Ui::Classed(Ui::StyleClasses::Small, b);
    b->setFont(Ui::FontOf(12, 600));
    b->setMinimumHeight(22);
    b->setContentsMargins(7, 1, 7, 1);
    b->setToolTip(tip);
    b->setVisible(false);
    connect(b, &QPushButton::clicked, this, [this, b, remote] {
      if (!folders_) return;
      if (QMenu* menu = folders_->SlotMenu(remote, this)) Ui::Menu(menu, b, Ui::BelowRight);
    });
    return b;
  };
  localSlot_ = slotButton(false, Q(Lang::Tr("이 컴퓨터의 폴더 칸")));
  remoteSlot_ = slotButton(true, Q(Lang::Tr("서버의 폴더 칸")));
  local_->AddHeaderControl(localSlot_);
  remote_->ToolRow()->layout()->addWidget(remoteSlot_);

  // The narrow layout's switch bar and bottom bar.
  switchBar_ = new QWidget;
  switchBar_->setObjectName("switchBar");
  {
    auto* g = new QGridLayout(switchBar_);
    g->setContentsMargins(12, 0, 12, 8);
    g->setSpacing(0);
    switchLocal_ = new QPushButton(Q(Lang::Tr("이 컴퓨터")));
    switchLocal_->setObjectName("switchLocal");
    switchRemote_ = new QPushButton(Q(host_.Title()));
    switchRemote_->setObjectName("switchRemote");
    for (auto* b : {switchLocal_, switchRemote_}) {
      b->setFlat(true);
      b->setMinimumHeight(30);
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    auto* lw = new QWidget;
    (new QHBoxLayout(lw))->setContentsMargins(0, 0, 3, 0);
    lw->layout()->addWidget(switchLocal_);
    auto* rw2 = new QWidget;
    (new QHBoxLayout(rw2))->setContentsMargins(3, 0, 0, 0);
    rw2->layout()->addWidget(switchRemote_);
    g->addWidget(lw, 0, 0);
    g->addWidget(rw2, 0, 1);
    connect(switchLocal_, &QPushButton::clicked, this, [this] { ShowSide(false); });
    connect(switchRemote_, &QPushButton::clicked, this, [this] { ShowSide(true); });
  }
  switchBar_->setVisible(false);
  bottomBar_ = new QWidget;
  bottomBar_->setObjectName("bottomBar");
  {
    auto* g = new QGridLayout(bottomBar_);
    g->setContentsMargins(12, 10, 12, 14);
    g->setSpacing(0);
    narrowTransfer_ = Ui::Button(Q(Lang::Tr("올리기")), true);
    narrowTransfer_->setObjectName("narrowTransfer");
    narrowTransfer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(narrowTransfer_, &QPushButton::clicked, this, [this] {
      if (remoteShown_) DownloadSelection();
      else UploadSelection();
    });
    pairsButton_ = Ui::Button(Q(Lang::Tr("폴더 짝")), false, PairsGlyph);
    pairsButton_->setObjectName("pairsButton");
    connect(pairsButton_, &QPushButton::clicked, this, [this] { Ui::Menu(PairsMenu(), pairsButton_, Ui::Above); });
    auto* pw = new QWidget;
    (new QHBoxLayout(pw))->setContentsMargins(6, 0, 0, 0);
    pw->layout()->addWidget(pairsButton_);
    g->addWidget(narrowTransfer_, 0, 0);
    g->addWidget(pw, 0, 1);
    g->setColumnStretch(0, 1);
  }
  bottomBar_->setVisible(false);

  // Size changes, slots and pairs.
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
  v->addWidget(header);
  v->addWidget(switchBar_);
  v->addWidget(bodyBox, 1);
  v->addWidget(bottomBar_);
  strip_ = new TransferStrip(host_.Title(), [this](const std::string& folder) { remote_->Navigate(folder); });
  v->addWidget(strip_);
  auto* statusWrap = new QWidget;
  statusWrap->setObjectName("statusLine");
  auto* sl = new QHBoxLayout(statusWrap);
  sl->setContentsMargins(16, 8, 16, 10);
  sl->addWidget(status_);
  status_->SetFullText(Q(Lang::Tr("왼쪽은 이 컴퓨터, 오른쪽은 서버입니다. 파일을 끌어 놓거나 가운데 단추로 옮기세요.")));
  v->addWidget(statusWrap);

  if (neighbours_.makeFolders) folders_ = neighbours_.makeFolders(*this);
  // Without the folder slots and pairs there is nothing to compare or pair.
  compare_->setVisible(folders_ != nullptr);
  pairsButton_->setVisible(folders_ != nullptr);
  pairsLabel_->setVisible(folders_ != nullptr);
  ruleWrap->setVisible(folders_ != nullptr);
  if (folders_) {
    folders_->RenderSlots();
    folders_->RenderPairs();
  }

  UpdateButtons();
  qApp->installEventFilter(this);
  App::Log(LogPrefix + std::string("opened ") + host_.Title());
}

TransferWindow::~TransferWindow() {
  qApp->removeEventFilter(this);
  auto& windows = Registry();
  for (auto it = windows.begin(); it != windows.end();) {
    if (!it->second || it->second.data() == this) it = windows.erase(it);
    else ++it;
  }
  login_->closed = true;
  conns_.clear();
  navigateConn_.disconnect();
  folders_.reset();
  // The panes first: the remote pane waits for its workers, which use the file host.
  delete remote_;
  remote_ = nullptr;
  delete local_;
  local_ = nullptr;
}

QWidget* TransferWindow::PaneCard(QWidget* content) {
  auto* card = new RoundFrame(Ui::CardTone, 12, Ui::LineTone);
  auto* l = new QVBoxLayout(card);
  // Inside the outline and clear of the rounded corners.
  l->setContentsMargins(1, 3, 1, 3);
  l->addWidget(content);
  return card;
}

QPushButton* TransferWindow::Tile(const QString& glyph, const QString& caption, QLabel** captionLabel) {
  auto* b = Ui::Button(QString(), false);
  b->setFixedSize(60, 46);
  auto* l = new QVBoxLayout(b);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(2);
  l->addStretch(1);
  auto* g = Ui::IconText(glyph, 15);
  g->setAlignment(Qt::AlignCenter);
  g->setAttribute(Qt::WA_TransparentForMouseEvents);
  l->addWidget(g, 0, Qt::AlignHCenter);
  auto* c = new QLabel(caption);
  c->setFont(Ui::FontOf(11));
  c->setAlignment(Qt::AlignCenter);
  c->setAttribute(Qt::WA_TransparentForMouseEvents);
  l->addWidget(c, 0, Qt::AlignHCenter);
  l->addStretch(1);
  *captionLabel = c;
  return b;
}

QString TransferWindow::AddressFor(const Hosts::Host& host) const {
  std::string text = host.User + UserSeparator + host.Address;
  if (host.Port != 0 && host.Port != 22) text += PortColon + std::to_string(host.Port);
  return Q(text);
}

// ---- Buttons and transfers ----

void TransferWindow::UpdateButtons() {
  if (!remote_ || !local_) return;
  const bool connected = remote_->Connected();
  const size_t a = local_->Selected().size();
  const size_t b = remote_->SelectedFiles().size();
  upload_->setEnabled(connected && a > 0);
  download_->setEnabled(connected && b > 0);
  compare_->setEnabled(connected);
  auto count = [](size_t n, const char* one, const char* many) {
    return n < 2 ? Q(Lang::Tr(one)) : Q(Lang::TrFormat(many, static_cast<int64_t>(n)));
  };
  uploadCaption_->setText(count(a, "올리기", "{0}개 올리기"));
  downloadCaption_->setText(count(b, "내려받기", "{0}개 받기"));
  if (remoteShown_) {
    narrowTransfer_->setText(DownloadGlyph + "  " + count(b, "내려받기", "{0}개 받기"));
    narrowTransfer_->setEnabled(download_->isEnabled());
  } else {
    narrowTransfer_->setText(count(a, "올리기", "{0}개 올리기") + "  " + UploadGlyph);
    narrowTransfer_->setEnabled(upload_->isEnabled());
  }
}

void TransferWindow::UploadSelection() {
  std::vector<std::string> paths;
  for (const auto& item : local_->Selected()) paths.push_back(item.FullPath);
  if (paths.empty()) {
    SetStatus(Q(Lang::Tr("고른 항목이 없습니다")));
    return;
  }
  made_.Runs->UploadPaths(remote_->Folder(), paths);
}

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
QString TransferWindow::AddressText() const { return address_->FullText(); }

// ---- Connection and log-in ----

// Runs on the file host's connecting thread, and may outlive the window (an editor window
// shares the file host): it uses only what it was given.
std::optional<std::string> TransferWindow::PasswordStep(const std::shared_ptr<Login>& login,
                                                        const PasswordSource& passwords,
                                                        const QPointer<TransferWindow>& self,
                                                        const Hosts::Host& host) {
  if (login->failed.load() > 0) return AskStep(login, self, host);
  const bool hasKey = !Sys::TrimAscii(host.PrivateKey).empty();
  if (host.Password.empty() && !hasKey) return AskStep(login, self, host);
  return passwords ? passwords(host) : std::optional<std::string>(host.Password);
}

std::optional<std::string> TransferWindow::AskStep(const std::shared_ptr<Login>& login,
                                                   const QPointer<TransferWindow>& window, const Hosts::Host& host) {
  std::function<std::optional<std::string>()> ask = [window, login, host]() -> std::optional<std::string> {
    if (!window || login->closed.load()) return std::nullopt;
    QString title = Q(Lang::TrFormat("{0}의 암호", host.Title()));
    QString label = Q(host.User + " @ " + host.Address);
    if (login->failed.load() > 0) label = Q(Lang::Tr("로그인에 실패했습니다")) + LabelSeparator + label;
    std::optional<QString> typed = window->Prompt ? window->Prompt(title, label)
                                                  : UI::Dialogs::Prompt(window, title, label, {}, Q(Lang::Tr("확인")), true);
    if (!typed) {
      login->failed = 0;
      return std::nullopt;
    }
    return typed->toStdString();
  };
  return UI::UiTimer::AskAndWait<std::string>(ask, [login] { return login->closed.load(); });
}

void TransferWindow::OnState(std::optional<bool> state, const std::string& detail) {
  SetState(state, detail);
  if (state == true) {
    login_->failed = 0;
    App::Log(LogPrefix + std::string("connected to ") + host_.Title());
  } else if (state == false && files_->LoginRefused()) {
    const int failed = ++login_->failed;
    App::Log(LogPrefix + std::string("log-in refused (") + std::to_string(failed) + ") " + host_.Title());
    if (failed <= LoginRetries) Later(this, [this] { remote_->Current(); });
  }
}

void TransferWindow::SetState(std::optional<bool> state, const std::string& detail) {
  state_ = state;
  Tone tone = !state ? Ui::WarningTone : (*state ? Ui::OkTone : Ui::DangerTone);
  QString word = !state ? Q(Lang::Tr("연결 중")) : (*state ? Q(Lang::Tr("연결됨")) : Q(Lang::Tr("실패")));
  static_cast<RoundFrame*>(badge_)->SetFill(tone.WithAlpha(40));
  QLayout* l = badge_->layout();
  while (QLayoutItem* item = l->takeAt(0)) {
    if (QWidget* w = item->widget()) w->deleteLater();
    delete item;
  }
  QWidget* content;
  if (state) {
    content = UI::StateMark::Label(word, 12, tone, 600, *state ? 0 : 2);
  } else {
    content = Ui::Text(QString::fromUtf8(BadgePrefix) + word, 12, tone, 600);
  }
  content->setObjectName("badgeText");
  content->setProperty("badgeWord", word);
  l->addWidget(content);
  badge_->setToolTip(detail.empty() ? QString() : Q(detail));
  UpdateButtons();
}

QString TransferWindow::BadgeText() const {
  QLayoutItem* item = badge_->layout()->itemAt(0);
  return item && item->widget() ? item->widget()->property("badgeWord").toString() : QString();
}

void TransferWindow::ConnectAs(const std::string& user) {
  if (user == files_->Host().User) return;
  App::Log(LogPrefix + std::string("switching the log-in of ") + host_.Title());
  remote_->Close();
  files_->UseLogin(user);
  login_->failed = 0;
  address_->SetFullText(AddressFor(files_->Host()));
  remote_->Navigate("");
}

void TransferWindow::AskUser() {
  auto typed = UI::Dialogs::Prompt(this, Q(Lang::Tr("다른 사용자로 로그인")),
                                   Q(Lang::TrFormat("{0}에 로그인할 사용자 이름", host_.Address)),
                                   Q(files_->Host().User), Q(Lang::Tr("확인")), false);
  if (!typed) return;
  std::string name(Sys::TrimAscii(typed->toStdString()));
  if (!name.empty()) ConnectAs(name);
}

void TransferWindow::NavigateRemote(const std::string& folder) {
  App::Log(LogPrefix + std::string("open ") + folder + (remote_->Connected() ? "" : " (after connecting)"));
  if (remote_->Connected()) {
    remote_->Navigate(folder);
    return;
  }
  navigateConn_ = remote_->ConnectionChanged.connect([this, folder] {
    if (!remote_->Connected()) return;
    navigateConn_.disconnect();
    Later(this, [this, folder] { remote_->Navigate(folder); });
  });
}

// ---- Layouts ----

void TransferWindow::ApplyWidth(int width) {
  const int mode = width >= WideFrom ? Wide : (width >= MediumFrom ? Medium : Narrow);
  if (mode == layout_) return;
  layout_ = mode;
  static const char* words[] = {"wide", "medium", "narrow"};
  App::Log(LogPrefix + std::string("layout ") + words[mode] + " at " + std::to_string(width) + " px");
  const bool wide = mode == Wide, narrow = mode == Narrow;
  leftRailBox_->setVisible(wide);
  rightRailBox_->setVisible(wide);
  localSlot_->setVisible(!wide && folders_);
  remoteSlot_->setVisible(!wide && folders_);
  middle_->setVisible(!narrow);
  middle_->setFixedWidth(wide ? 80 : 48);
  pairsLabel_->setVisible(wide && folders_);
  for (QPushButton* tile : {upload_, download_}) tile->setFixedSize(wide ? QSize(60, 46) : QSize(40, 36));
  uploadCaption_->setVisible(wide);
  downloadCaption_->setVisible(wide);
  switchBar_->setVisible(narrow);
  bottomBar_->setVisible(narrow);
  status_->parentWidget()->setVisible(!narrow);
  ShowSide(remoteShown_);
  if (folders_) {
    folders_->RenderPairs();
    folders_->RenderSlots();
  }
}

void TransferWindow::ShowSide(bool remote) {
  remoteShown_ = remote;
  const bool narrow = layout_ == Narrow;
  localCard_->setVisible(!(narrow && remote));
  remoteCard_->setVisible(!(narrow && !remote));
  body_->removeWidget(remoteCard_);
  body_->removeWidget(localCard_);
  body_->addWidget(localCard_, 0, 1, 1, narrow ? 3 : 1);
  body_->addWidget(remoteCard_, 0, narrow ? 1 : 3, 1, narrow ? 3 : 1);
  PaintSwitch();
  if (narrow) {
    if (remote) remote_->setFocus();
    else local_->setFocus();
  }
  UpdateButtons();
}

void TransferWindow::PaintSwitch() {
  auto paint = [](QPushButton* b, bool shown) {
    const QColor back = shown ? Ui::HighlightTone.WithAlpha(45).Color() : Ui::SubtleTone.Color();
    const QColor text = shown ? Ui::AccentTone.Color() : Ui::MutedTone.Color();
    b->setStyleSheet(QString("QPushButton { background: %1; color: %2; border: none; border-radius: %3px;"
                             " padding: 5px 8px; font-size: 12.5px; font-weight: %4; }")
                         .arg(back.name(QColor::HexArgb), text.name(QColor::HexArgb))
                         .arg(static_cast<int>(8 * UI::Look::CornerScale()))
                         .arg(shown ? 600 : 400));
    b->setProperty("shown", shown);
  };
  paint(switchLocal_, !remoteShown_);
  paint(switchRemote_, remoteShown_);
}

QMenu* TransferWindow::PairsMenu() {
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setFont(Ui::FontOf(12.5));
  std::vector<TransferWindowFolders::PairItem> pairs = folders_ ? folders_->Pairs() : std::vector<TransferWindowFolders::PairItem>{};
  for (size_t i = 0; i < pairs.size(); ++i) {
    const auto& pair = pairs[i];
    std::string head = i < 10 ? std::to_string((i + 1) % 10) : std::string(PairMarker);
    QAction* a = menu->addAction(Q(head + "  " + pair.Name));
    QFont f = Ui::FontOf(12.5, pair.Active ? 600 : 400);
    a->setFont(f);
    a->setToolTip(Q(pair.Local + "  \xE2\x87\x84  " + pair.Remote));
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
    Base::Prefs::SetBool(LinkedBrowsingKey, !Base::Prefs::GetBool(LinkedBrowsingKey, false));
  });
  return menu;
}

// ---- Keys, opening and closing ----

bool TransferWindow::OnKeyDown(QKeyEvent* e) {
  if (qobject_cast<QLineEdit*>(QApplication::focusWidget())) return false;  // typing is never taken
  const auto mods = e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  const int key = e->key();
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
    if (layout_ == Narrow) {
      ShowSide(!remoteShown_);
    } else {
      QWidget* focus = QApplication::focusWidget();
      if (focus && (focus == remote_ || remote_->isAncestorOf(focus))) local_->setFocus();
      else remote_->setFocus();
    }
    return true;
  }
  if (mods == Qt::ControlModifier && key == Qt::Key_Right) {
    if (upload_->isEnabled()) UploadSelection();
    return true;
  }
  if (mods == Qt::ControlModifier && key == Qt::Key_Left) {
    if (download_->isEnabled()) DownloadSelection();
    return true;
  }
  int digit = FilePane::SlotOfKey(key);
  // With Shift the key is the digit key's other symbol ("!" for 1 on many layouts); the digit
  // row's X key codes (10 to 19 for 1 to 9 and 0) name the digit on every layout.
  if (digit == 0 && (mods & Qt::ShiftModifier)) {
    const quint32 code = e->nativeScanCode();
    if (code >= 10 && code <= 19) digit = static_cast<int>(code) - 9;
  }
  if (digit > 0 && folders_) return folders_->KeyCommand(digit, mods);
  return false;
}

bool TransferWindow::eventFilter(QObject* watched, QEvent* e) {
  // Keys reach the window before the focused control sees them.
  if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) {
    auto* w = qobject_cast<QWidget*>(watched);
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
  ApplyWidth(width());
}

void TransferWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (opened_) return;
  opened_ = true;
  if (layout_ == Unset) ApplyWidth(width());
  remote_->Current();
  Later(this, [this] {
    local_->Navigate(QDir::homePath().toStdString());
    local_->setFocus();
  });
}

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
    if (!self || !yes) return;
    self->group_->CancelAll();
    self->made_.Runs->Group().CancelAll();
    self->closeConfirmed_ = true;
    self->close();
  });
}

}  // namespace Pylonar::Sftp
