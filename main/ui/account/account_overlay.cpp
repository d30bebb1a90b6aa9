/*
 * Turns a snapshot of the account and the updater into at most one page over the window and keeps
 * that page current. OnSyncState drives it: Read takes the snapshot, Decide picks a state and a
 * key, and when either differs from the stored pair, Clear drops the old page before a builder
 * makes the new one. UpdateStatusLine then adjusts the sign-in page in place. Three timers carry
 * the waits: one asks again while open tabs hold back the update page, one offers the sign-out on
 * the device page, one polls a running device check. The event filter keeps the geometry in step
 * with the window and its title bar.
 */
#include "main/ui/account/account_overlay.h"

#include <algorithm>

#include <QDesktopServices>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTime>
#include <QUrl>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/ui/shell/main_window.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace {
using State = Cloud::CloudAccount::State;

const QString QrGlyph(QChar(0x25A6));
const QString SignInGlyph(QChar(0x2192));
const QString PointGlyph(QChar(0x2713));
const QString UpdateGlyph(QChar(0x21BB));
const QString VersionGlyph(QChar(0x24D8));

// The legal pages; every language but the source language gets the English page.
constexpr const char* TermsAddress = "https://pylonar.app/terms";
constexpr const char* PrivacyAddress = "https://pylonar.app/privacy";
constexpr const char* EnglishSuffix = "?lang=en";

// The suffix starts with '?', so the address passed in must not already carry a query.
QString LegalAddress(const char* address) {
  std::string a = address;
  if (Base::Lang::Current() != Base::Lang::SourceLanguage) a += EnglishSuffix;
  return QString::fromStdString(a);
}

// Rich text wants its colours as strings, so the tone is resolved at the call and written as
// #rrggbb without its alpha. The string does not follow a later look; the rebuilt page gets a new
// one.
QString Hex(const Tone& tone) { return QColor::fromRgba(Tone::Resolve(tone)).name(QColor::HexRgb); }

TextBlock* Centred(TextBlock* t) {
  t->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return t;
}

QWidget* CentredLogo(int size, int bottom) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, bottom);
  auto* logo = new Logo;
  logo->setFixedSize(size, size);
  row->addWidget(logo, 0, Qt::AlignHCenter);
  return box;
}

void AddWithMargins(QVBoxLayout* col, QWidget* w, int left, int top, int right, int bottom) {
  w->setContentsMargins(left, top, right, bottom);
  col->addWidget(w);
}
}  // namespace

// a and c exclude each other, since a needs signedIn to be false and c needs it true. An account
// page wins over an update. Example: a session that is signed in, not approved and running gives a
// = false, c = true, hence state 3 with key "device". State and key are filled in even when
// suppressed; only show turns false.
AccountOverlay::Decision AccountOverlay::Decide(const Inputs& in, const std::function<bool()>& updateDue,
                                                bool suppressed) {
  Decision d;
  bool a = in.hasAccount && in.hasSession && !in.signedIn;
  // A pending set-up brings the device page even for an approved device, and without asking for a
  // session. WaitingApproval is left to c, which handles it by itself.
  bool k = in.hasAccount && in.signedIn && in.setupPending && in.state != State::WaitingApproval;
  bool c = (in.hasAccount && in.hasSession && in.signedIn && (!in.approved || in.state == State::WaitingApproval)) || k;
  // The short circuit matters: UpdatePromptDue, passed in here by OnSyncState, also starts and
  // stops the recheck timer, so under an account page that timer stays as it was.
  bool u = !a && !c && updateDue && updateDue();
  d.state = a ? SignInState : c ? DeviceState : u ? UpdateState : NoneState;
  if (d.state == DeviceState) {
    // The order ranks the reasons: a pending set-up that failed with "key lost" gets "failed:key
    // lost", not the approval key. As the failure text is part of the key, a new text means a new
    // page.
    if (in.state == State::WaitingApproval) d.key = ApprovalKey;
    else if (in.state == State::Failed) d.key = FailedPrefix + in.failure;
    else if (in.state == State::TooManyDevices) d.key = TooManyKey;
    else if (k) d.key = ApprovalKey;
    else d.key = DeviceKey;
  }
  if (d.state == UpdateState) d.key = in.updateBusy ? UpdateInstallingKey : UpdateRequiredKey;
  d.show = (a || c || u) && !suppressed;
  return d;
}

AccountOverlay::AccountOverlay(MainWindow* window, Neighbours neighbours) : QWidget(window), w_(window), neighbours_(std::move(neighbours)) {
  setObjectName("AccountOverlay");
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  // Qt shows a child along with its parent unless the child was hidden explicitly. This keeps the
  // overlay away until OnSyncState decides to show it.
  hide();
  window->installEventFilter(this);
  title_ = window->Title().Bar();
  if (title_) title_->installEventFilter(this);
  // Below the dimming shade of dialogs (and the lock, which is made after it and stays on top).
  if (window->Shade()) {
    stackUnder(window->Shade());
    window->Shade()->installEventFilter(this);
  }
  Place();
}

AccountOverlay::~AccountOverlay() = default;

AccountOverlay* AccountOverlay::Attach(MainWindow* window, Neighbours neighbours) {
  // The window becomes the parent and deletes the overlay. The look signal is not tied to that
  // lifetime, so the handler holds a QPointer and does nothing once the overlay is gone.
  auto* o = new AccountOverlay(window, std::move(neighbours));
  // A new look rebuilds the page in its colours.
  Look::Changed().connect([o = QPointer<AccountOverlay>(o)] {
    if (!o) return;
    // No decision has the state -1, so the comparison in OnSyncState fails for whichever page is
    // due. With no page due the -1 stays, and the next page to show is built anew in the current
    // colours.
    o->OverlayState = -1;
    o->OnSyncState();
  });
  return o;
}

AccountOverlay::Inputs AccountOverlay::Read() const {
  Inputs in;
  // Read before the early return, because the update page can also come up in a program without an
  // account.
  in.updateBusy = neighbours_.updates.busy && neighbours_.updates.busy();
  auto* a = neighbours_.account;
  if (!a) return in;
  in.hasAccount = true;
  in.hasSession = a->HasSession();
  in.signedIn = a->IsSignedIn();
  in.approved = a->DeviceApproved();
  in.setupPending = a->SetupPending();
  in.state = a->CurrentState();
  // Taken in the Failed state alone, so a text left from an earlier failure cannot reach the
  // inputs.
  if (in.state == State::Failed) in.failure = a->FailureText();
  return in;
}

void AccountOverlay::OnSyncState() {
  // The QPointer reads null once the window is being destroyed.
  if (!w_) return;
  // A page does not come up under a dialog over the window (the settings window, where a
  // sign-in started and says how it went): the window stays as the person left it, and the
  // page comes once the dialog has gone.
  bool suppressed = (neighbours_.suppressed && neighbours_.suppressed()) || (!isVisible() && w_->ShadeOn());
  Decision d = Decide(Read(), [this] { return UpdatePromptDue(); }, suppressed);
  // Must be read before setVisible below: the steps for entering the page run on the change from
  // hidden to shown, not at each report from the account.
  bool wasVisible = isVisible();
  // When the sign-in page goes because no page is due, its state and its empty key stay stored, so
  // the next sign-in need shows the same widgets again. A device or update page has a key of its
  // own and is rebuilt in that case.
  if (d.show && (d.state != OverlayState || d.key != OverlayKey)) {
    Clear();
    ++rebuilds_;
    if (d.state == SignInState) BuildSignInPage();
    else if (d.state == DeviceState) BuildDevicePage(d.key);
    else ShowUpdatePage();
    if (d.key != OverlayKey) {
      // The failure text stays out of the log: "failed:key lost" is written as "failed:". A
      // rebuild for a new look keeps its key and logs nothing.
      std::string named = d.key.rfind(FailedPrefix, 0) == 0 ? std::string(FailedPrefix) : d.key;
      if (d.state == UpdateState) named += " (running " + Base::Prefs::Version() + ")";
      Base::App::Log("Account page: " + (named.empty() ? std::string("sign-in") : named));
    }
  }
  OverlayKey = d.key;
  if (d.show) {
    OverlayState = d.state;
    if (!wasVisible) {
      // The page covers the sessions of this window; they go on behind it and show again
      // when it goes (a sign-in never ends a session).
      size_t tabs = w_->Tabs().size();
      if (tabs != 0) Base::App::Log("Account page: " + std::to_string(tabs) + " tab(s) stay open behind it");
      if (neighbours_.fullScreen && neighbours_.fullScreen() && neighbours_.leaveFullScreen) neighbours_.leaveFullScreen();
    }
  }
  // The geometry is set before the page is shown, so it does not appear at an outdated place.
  Place();
  setVisible(d.show);
  w_->Title().SetToolsHidden(d.show);
  UpdateStatusLine();
}

void AccountOverlay::UpdateStatusLine() {
  // Clear empties these pointers and the sign-in page alone fills them, so on the other pages this
  // returns here.
  if (!OverlayStatus || !OverlaySignInButton || !neighbours_.account) return;
  State s = neighbours_.account->CurrentState();
  OverlaySignInButton->setEnabled(s != State::SigningIn && s != State::Unavailable);
  // Without a cancel callback the button stays hidden, as a click on it could not end the wait.
  if (OverlayCancelButton) OverlayCancelButton->setVisible(s == State::SigningIn && neighbours_.cancelSignIn);
  QString text;
  if (s == State::SigningIn) text = Tr("로그인하는 중…");
  else if (s == State::Unavailable) text = Tr("이 프로그램에는 계정 서비스가 설정되어 있지 않아 로그인할 수 없습니다.");
  else if (s == State::Failed) text = Q(Base::Lang::TrFormat("로그인하지 못했습니다: {0}", neighbours_.account->FailureText()));
  OverlayStatus->SetFullText(text);
  OverlayStatus->setVisible(!text.isEmpty());
}

bool AccountOverlay::UpdatePromptDue() {
  auto latest = neighbours_.updates.latest ? neighbours_.updates.latest() : std::nullopt;
  bool required = neighbours_.updates.required && neighbours_.updates.required();
  // A required update without a known release is not due: there would be nothing to install.
  if (!required || !latest) {
    // This can run inside the timer's own callback, by way of OnSyncState, so UiTimer has to
    // accept being stopped there.
    recheck_.Stop();
    return false;
  }
  if (w_ && w_->Tabs().empty() && w_->Detached().Tabs().empty()) {
    recheck_.Stop();
    return true;
  }
  // Nothing in this class watches the tabs, so the timer asks again every 30 s: if the last tab
  // closes 5 s after a tick, the page comes about 25 s later, unless another report comes first.
  // The Running check keeps frequent reports from starting the wait over.
  if (!recheck_.Running()) recheck_.Start(UpdateRecheckMs, UpdateRecheckMs, [this] { OnSyncState(); });
  return false;
}

void AccountOverlay::Clear() {
  // The callbacks of these two timers work on the widgets of the page that goes, so they end
  // first.
  pageTimer_.Stop();
  checkTimer_.Stop();
  // The old widgets live on until the deferred deletion, so even the QPointers would still lead to
  // them; they are emptied by hand.
  OverlayStatus = nullptr;
  OverlaySignInButton = nullptr;
  OverlayPoints = nullptr;
  OverlayCancelButton = nullptr;
  mainButton_ = signOut_ = nullptr;
  checkStatus_ = pageText_ = nullptr;
  card_ = nullptr;
  signInPage_ = false;
  if (frame_) {
    // Deletion waits for the event loop because a rebuild can start in the click handler of a
    // button inside this frame, such as the sign-out. Until then the old frame is still in the
    // layout, and hiding it gives its room to the new one.
    frame_->hide();
    frame_->deleteLater();
    frame_ = nullptr;
  }
}

QWidget* AccountOverlay::NewFrame(int maxWidth) {
  // Overwrites frame_, so Clear has to run before a new page is built.
  frame_ = new QScrollArea(this);
  frame_->setFrameShape(QFrame::NoFrame);
  frame_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  frame_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  frame_->setWidgetResizable(true);
  // Lets the background drawn by paintEvent show around the card.
  frame_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  frame_->viewport()->installEventFilter(this);
  // Centred both ways; the card takes the width it may have, up to its maximum.
  auto* inner = new QWidget;
  auto* grid = new QVBoxLayout(inner);
  grid->setContentsMargins(16, 16, 16, 16);
  auto* card = new CardFrame(20);
  card->fill = Ui::CardTone;
  card->border = Ui::LineTone;
  card->setMaximumWidth(maxWidth);
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  // The card's stretch of 100 against 1 on either side gives it nearly all the width until its
  // maximum stops it; the rest is shared by the sides. In a view 1000 wide, 968 remain inside the
  // margins, and a card of at most 520 leaves about 224 on each side.
  row->addWidget(card, 100);
  row->addStretch(1);
  grid->addStretch(1);
  grid->addLayout(row);
  grid->addStretch(1);
  frame_->setWidget(inner);
  layout()->addWidget(frame_);
  card_ = card;
  return card;
}

QVBoxLayout* AccountOverlay::NewPage(int cardWidth, int pageWidth) {
  // This column becomes the card's layout, and the page builders set the card's padding on it. The
  // difference between the two widths is meant for that padding: 520 - 460 = 60 holds the 28 + 28
  // of the device page.
  auto* col = new QVBoxLayout(NewFrame(cardWidth));
  auto* page = new QWidget;
  page->setMaximumWidth(pageWidth);
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  col->addWidget(page);
  return v;
}

// ---- the sign-in page ----------------------------------------------------------------------

void AccountOverlay::BuildSignInPage() {
  // The 80 are the two side paddings of 40 that FitSignInPage sets on a wide page.
  QVBoxLayout* v = NewPage(420 + 80, 420);
  signInPage_ = true;

  v->addWidget(CentredLogo(72, 0));
  auto* title = Centred(Ui::Text(Tr("Pylonar에 로그인하세요"), 27, Ui::TextTone, 700, true));
  AddWithMargins(v, title, 0, 20, 0, 10);
  auto* text = Centred(Ui::Text(Ui::KeepWords(Tr("로그인하면 내 PC와 휴대폰이 서로 연결되고, 저장한 컴퓨터와 인증 코드가 기기 사이에 동기화됩니다.")),
                                14.5, Ui::TextTone, 400, true));
  text->SetTone(Ui::TextTone.WithAlpha(230));  // opacity 0.9
  v->addWidget(text);

  auto* qr = Ui::Button(Tr("QR 코드로 로그인"), true, QrGlyph);
  qr->setFixedHeight(46);
  v->addSpacing(26);
  v->addWidget(qr);
  connect(qr, &QPushButton::clicked, this, [this] {
    if (neighbours_.qrSignIn) neighbours_.qrSignIn();
  });
  auto* signIn = Ui::Button(Tr("브라우저로 로그인"), true, SignInGlyph);
  signIn->setFixedHeight(46);
  // The second of two primary buttons is drawn in the quieter primary look.
  signIn->setProperty(Ui::StyleClasses::Primary, false);
  signIn->setProperty(Ui::StyleClasses::Secondary, true);
  v->addSpacing(10);
  v->addWidget(signIn);
  connect(signIn, &QPushButton::clicked, this, [this] {
    if (neighbours_.signIn) neighbours_.signIn();
  });
  OverlaySignInButton = signIn;
  // The wait for the browser is the person's: they may end it and go back to the window.
  auto* cancel = Ui::Button(Tr("로그인 취소"), false);
  cancel->hide();
  v->addSpacing(8);
  v->addWidget(cancel, 0, Qt::AlignHCenter);
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (neighbours_.cancelSignIn) neighbours_.cancelSignIn();
    // Asked at once, so the page shows the state that the cancel left behind without waiting for a
    // report from the account.
    OnSyncState();
  });
  OverlayCancelButton = cancel;

  // Text, link, text, link, text.
  auto* legal = new QLabel;
  legal->setWordWrap(true);
  legal->setAlignment(Qt::AlignHCenter);
  legal->setTextFormat(Qt::RichText);
  legal->setFont(Ui::FontOf(12.5));
  legal->setCursor(Qt::ArrowCursor);
  QString link = "<a href=\"%1\" style=\"color:%2; text-decoration:none; font-size:12px;\">%3</a>";
  QString accent = Hex(Ui::AccentTone);
  // The arg call with several texts fills all places in one pass, so a '%' followed by a digit in
  // an inserted address or translation is not taken for another place.
  legal->setText(QString("<span style=\"color:%1\">%2%3%4%5%6</span>")
                     .arg(Hex(Ui::MutedTone), Tr("계속하면 "),
                          link.arg(LegalAddress(TermsAddress), accent, Tr("이용약관")), Tr(" 및 "),
                          link.arg(LegalAddress(PrivacyAddress), accent, Tr("개인정보 처리방침")),
                          Tr("에 동의하는 것으로 봅니다.")));
  connect(legal, &QLabel::linkActivated, this, [this](const QString& url) {
    if (neighbours_.openUrl) neighbours_.openUrl(url);
    else QDesktopServices::openUrl(QUrl(url));
  });
  v->addSpacing(12);
  v->addWidget(legal);

  auto* status = Centred(Ui::Text({}, 12.5, Ui::WarningTone, 400, true));
  status->hide();
  v->addSpacing(12);
  v->addWidget(status);
  OverlayStatus = status;

  // The points stand as one centred column, as wide as the longest of them where the page has
  // the room, and wrap (each row as tall as its lines) where it has not.
  auto* points = new QWidget;
  auto* pv = new QVBoxLayout(points);
  pv->setContentsMargins(0, 22, 0, 0);
  pv->setSpacing(8);
  int natural = 0;
  for (const char* p : {"모든 PC에서 같은 컴퓨터 목록을 씁니다", "동기화는 종단 간 암호화로 보호됩니다",
                        "휴대폰에서 이 PC에 바로 연결합니다"}) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    auto* icon = Ui::IconText(PointGlyph, 14, Ui::HighlightTone);
    icon->setContentsMargins(0, 2, 8, 0);
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* line = Ui::Text(Ui::KeepWords(Tr(p)), 13.5, Ui::TextTone, 400, true);
    row->addWidget(line, 1);
    pv->addLayout(row);
    // The widest row counts: with an icon of 22 and texts of 200, 240 and 220 the column may be 22
    // + 240 + 4 = 266 wide.
    natural = std::max(natural, icon->sizeHint().width() + QFontMetrics(line->font()).horizontalAdvance(line->text()) + 4);
  }
  points->setMaximumWidth(natural);
  auto* centred = new QHBoxLayout;
  centred->setContentsMargins(0, 0, 0, 0);
  centred->addStretch(1);
  centred->addWidget(points, 100);
  centred->addStretch(1);
  v->addLayout(centred);
  OverlayPoints = points;
  // Gives the new page its margins now; later Resize events of the viewport adjust them.
  FitSignInPage();
}

void AccountOverlay::FitSignInPage() {
  // The viewport filter calls this for every page; the flag keeps the fixed margins of the others
  // untouched.
  if (!signInPage_ || !frame_ || !card_) return;
  // At exactly 560 the wide look applies: 560 - 2 * 24 = 512 still holds the full card of 500.
  bool wide = frame_->width() >= WidePageFrom;
  auto* grid = frame_->widget()->layout();
  int m = wide ? 24 : 12;
  grid->setContentsMargins(m, m, m, m);
  if (wide) card_->layout()->setContentsMargins(40, 36, 40, 32);
  else card_->layout()->setContentsMargins(20, 28, 20, 24);
}

// ---- the device page -----------------------------------------------------------------------

void AccountOverlay::BuildDevicePage(const std::string& key) {
  QVBoxLayout* v = NewPage(520, 460);
  card_->layout()->setContentsMargins(28, 30, 28, 26);
  auto* account = neighbours_.account;

  if (key == ApprovalKey) {
    // The widget goes into the card's layout and is deleted with the frame, so the callback has to
    // hand out one that may be given away at each build.
    QWidget* waiting = neighbours_.waitingPage ? neighbours_.waitingPage() : nullptr;
    if (!waiting) waiting = Centred(Ui::Text(Tr("다른 기기에서 이 PC를 승인해 주세요."), 13.5, Ui::TextTone, 400, true));
    v->addWidget(waiting);
    return;
  }
  v->addWidget(CentredLogo(64, 16));

  auto signOut = [this] {
    auto* b = Ui::Button(Tr("로그아웃"), false);
    connect(b, &QPushButton::clicked, this, [this] {
      // A sign-out that reports no change, for instance one the person backed out of, leaves the
      // page as it is.
      if (neighbours_.signOut && neighbours_.signOut()) OnSyncState();
    });
    signOut_ = b;
    return b;
  };

  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  bool failed = key.rfind(FailedPrefix, 0) == 0;
  if (failed || key == TooManyKey) {
    QString message = failed ? QString::fromStdString(account ? account->FailureText() : std::string())
                             : Q(Base::Lang::TrFormat("한 계정에는 기기를 {0}대까지 등록할 수 있습니다.", Cloud::CloudAccount::DeviceLimit));
    bool warning = !failed || (account && account->FailureIsWarning());
    auto* text = Centred(Ui::Text(message, 13.5, warning ? Ui::WarningTone : Ui::DangerTone, 400, true));
    text->setContentsMargins(0, 0, 0, failed ? 16 : 10);
    v->addWidget(text);
    pageText_ = text;
    if (!failed) {
      auto* points = Ui::Points(Tr("다른 PC나 휴대폰의 설정에서 쓰지 않는 기기를 삭제하세요.\n삭제한 뒤 '다시 확인'을 누르세요."), 13);
      points->setContentsMargins(0, 0, 0, 16);
      v->addWidget(points);
    }
    auto* row = new QHBoxLayout;
    mainButton_ = Ui::Button(failed ? Tr("다시 시도") : Tr("다시 확인"), true);
    row->addWidget(mainButton_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(signOut(), 0, Qt::AlignLeft | Qt::AlignVCenter);
    v->addLayout(row);
    if (failed) {
      connect(mainButton_, &QPushButton::clicked, this, [this] {
        // The click changes nothing on the page itself; the page follows when OnSyncState sees the
        // account's next state or failure text.
        if (neighbours_.account) neighbours_.account->Retry();
      });
      return;
    }
    checkStatus_ = Centred(Ui::Text({}, 12.5, Ui::WarningTone, 400, true));
    checkStatus_->setContentsMargins(0, 10, 0, 0);
    checkStatus_->hide();
    v->addWidget(checkStatus_);
    connect(mainButton_, &QPushButton::clicked, this, [this] { CheckAgain(); });
    // A check that ended just before this rebuild still says when it was made.
    if (LastDeviceCheck != 0 && Sys::TickMs() - LastDeviceCheck < RecentCheckMs) {
      // Zeroed so that a later rebuild does not report the same check again. The age counts from
      // the start of the check: one begun at tick 100000 is still reported by a rebuild at 112000,
      // but not at 131000.
      LastDeviceCheck = 0;
      ShowCheckedAt();
    }
    return;
  }

  // Any other reason: the device is being set up; after a while the person may sign out.
  pageText_ = Centred(Ui::Text(Tr("이 PC를 계정에 연결하는 중입니다…"), 13.5, Ui::TextTone, 400, true));
  v->addWidget(pageText_);
  auto* out = signOut();
  out->setContentsMargins(0, 16, 0, 0);
  out->hide();
  v->addSpacing(16);
  v->addWidget(out, 0, Qt::AlignLeft | Qt::AlignVCenter);
  // The page first waits 20 s without a sign-out button, as the set-up normally ends by itself.
  // Clear stops the timer when another page comes sooner.
  pageTimer_.Start(DevicePageMs, 0, [this] {
    if (pageText_) pageText_->SetFullText(Tr("연결이 오래 걸리고 있습니다. 계속되면 로그아웃한 뒤 다시 로그인하세요."));
    if (signOut_) signOut_->show();
  });
}

void AccountOverlay::ShowCheckedAt() {
  if (!checkStatus_) return;
  // The wall clock is for the person to read; the waits are measured with TickMs.
  checkStatus_->SetFullText(Q(Base::Lang::TrFormat("{0}에 다시 확인했지만 기기 수가 아직 한도를 넘습니다.", QTime::currentTime().toString("HH:mm:ss").toStdString())));
  checkStatus_->show();
}

void AccountOverlay::CheckAgain() {
  if (!neighbours_.account || !mainButton_) return;
  // Read before the check starts: a state change made during the call itself would otherwise look
  // like the old state and keep the button waiting for the full limit.
  checkSerial_ = neighbours_.account->StateSerial();
  checkStarted_ = Sys::TickMs();
  // Outlives the page: if the account passes through another state and returns to too many
  // devices, the rebuilt page can still tell of this check.
  LastDeviceCheck = checkStarted_;
  mainButton_->setEnabled(false);
  mainButton_->setText(Tr("확인하는 중…"));
  if (checkStatus_) checkStatus_->hide();
  neighbours_.account->CheckDevicesAgain();
  checkTimer_.Start(CheckPollMs, CheckPollMs, [this] { CheckTick(); });
}

void AccountOverlay::CheckTick() {
  if (!neighbours_.account) return;
  // Any new serial ends the wait, otherwise the time limit does. With a tick every 300 ms the 66th
  // comes at 19800 ms and goes on waiting, and the 67th at 20100 ms ends it.
  if (neighbours_.account->StateSerial() == checkSerial_ && Sys::TickMs() - checkStarted_ < CheckWaitMs) return;
  checkTimer_.Stop();
  if (mainButton_) {
    mainButton_->setEnabled(true);
    mainButton_->setText(Tr("다시 확인"));
  }
  // In any other state the message would not apply, and OnSyncState brings the page that does.
  if (neighbours_.account->CurrentState() == State::TooManyDevices) {
    LastDeviceCheck = 0;
    ShowCheckedAt();
  }
}

// ---- the update page and the version card --------------------------------------------------

void AccountOverlay::ShowUpdatePage() {
  auto latest = neighbours_.updates.latest ? neighbours_.updates.latest() : std::nullopt;
  bool busy = neighbours_.updates.busy && neighbours_.updates.busy();
  QVBoxLayout* v = NewPage(520, 460);
  card_->layout()->setContentsMargins(28, 30, 28, 26);
  v->addWidget(CentredLogo(64, 0));
  auto* title = Centred(Ui::Text(Tr("업데이트가 필요합니다"), 23, Ui::TextTone, 700, true));
  AddWithMargins(v, title, 0, 18, 0, 12);
  // A missing release or an empty version gets general words in place of a number.
  std::string next = latest && !latest->Version.empty() ? latest->Version : Base::Lang::Tr("새 버전");
  v->addWidget(Ui::Points(Q(Base::Lang::TrFormat("지금 쓰는 버전은 {0}입니다.\n계속 쓰려면 {1}(으)로 업데이트해야 합니다.", Base::Prefs::Version(), next)),
                          14, Ui::TextTone));
  auto* button = Ui::Button(busy ? Tr("업데이트하는 중…") : Tr("지금 업데이트"), true, UpdateGlyph);
  button->setFixedHeight(44);
  button->setEnabled(!busy && latest.has_value());
  v->addSpacing(22);
  v->addWidget(button);
  mainButton_ = button;
  connect(button, &QPushButton::clicked, this, [this] {
    // Release and busy flag are asked again at the click, since both may have changed after the
    // page was built.
    auto release = neighbours_.updates.latest ? neighbours_.updates.latest() : std::nullopt;
    if (!release || !neighbours_.updates.install || (neighbours_.updates.busy && neighbours_.updates.busy())) return;
    if (mainButton_) {
      // Blocks a second click before the install starts. Once the updater reports busy, the key
      // changes to "update-installing" and the rebuilt page carries the same label.
      mainButton_->setEnabled(false);
      mainButton_->setText(Tr("업데이트하는 중…"));
    }
    neighbours_.updates.install(*release);
  });
}

QWidget* AccountOverlay::VersionCard() {
  auto* panel = new QWidget;
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* glyph = Ui::IconText(VersionGlyph, 16, Ui::WarningTone);
  glyph->setContentsMargins(0, 2, 10, 0);
  row->addWidget(glyph, 0, Qt::AlignTop);
  row->addWidget(Ui::Points(Q(Base::Lang::TrFormat("지금 쓰는 버전: Pylonar {0}", Base::Prefs::Version())), 13, Ui::TextTone), 1);
  // The cast is unchecked: ClothButton must go on returning a CardFrame.
  auto* card = static_cast<CardFrame*>(Ui::ClothButton(panel, 16));
  // Alpha 153 of 255 is a border at 60 percent; the fill's 25 is about 10 percent.
  card->border = Ui::WarningTone.WithAlpha(153);
  card->fill = Ui::WarningTone.WithAlpha(25);
  auto* outer = new QWidget;
  auto* box = new QVBoxLayout(outer);
  // The gap of 20 belongs to the outer widget, so it lies below the card's border and not inside
  // it.
  box->setContentsMargins(0, 0, 0, 20);
  box->addWidget(card);
  return outer;
}

// ---- placement -----------------------------------------------------------------------------

void AccountOverlay::Place() {
  QWidget* w = parentWidget();
  if (!w) return;
  // With the title bar hidden the overlay takes the full height. With a bar of 40 in a window of
  // 800 by 600 it gets y = 40 and a height of 560; a window lower than its bar gives 0, not a
  // negative height.
  int top = title_ && title_->isVisible() ? title_->height() : 0;
  setGeometry(0, top, w->width(), std::max(0, w->height() - top));
}

bool AccountOverlay::eventFilter(QObject* o, QEvent* e) {
  // The window is compared by address: while it is destroyed it is no longer a MainWindow.
  if (o == parent() && (e->type() == QEvent::Resize || e->type() == QEvent::Show)) Place();
  else if (o == title_ && (e->type() == QEvent::Show || e->type() == QEvent::Hide)) Place();
  else if (frame_ && o == frame_->viewport() && e->type() == QEvent::Resize) FitSignInPage();
  else if (w_ && o == w_->Shade() && e->type() == QEvent::Hide) {
    // The dialog over the window has gone: a page held back meanwhile comes now.
    OnSyncState();
  }
  // The events are only observed: the base class returns false, so the watched widgets still
  // handle them.
  return QWidget::eventFilter(o, e);
}

void AccountOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Ui::BackgroundTone.Color());
}

}  // namespace Pylonar::UI
