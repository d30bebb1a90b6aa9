/*
 * Drives one modal window through the steps of playing with a friend: choosing a share, inviting,
 * letting the friend in and running the session. Button clicks call the service. Its answers come
 * back as JSON, are posted to a later UI step and end in HandleStatus, which picks the next Render
 * method. Each Render method calls Begin, then SetContent, then adds its buttons, and needs an
 * open window. SetContent raises generation_, by which delayed callbacks notice that their widgets
 * have been replaced. RenderPick is the common way back and shows the session instead while anyone
 * is in it.
 */
#include "main/ui/play_together/play_friend_window.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/link/link.h"
#include "main/kit/ui.h"
#include "main/ui/play_together/play_friend_extras.h"
#include "main/webremote/friends/friend_invite.h"
#include "platform/json_fields.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::UI {
namespace {

using FI = Web::FriendInvite;
using Base::JsonFields::Text;

constexpr const char* PlayGlyph = "\u25B7";
constexpr const char* KeysGlyph = "\u2328";

bool StartsWithNoCase(const std::string& text, const std::string& prefix) { return Sys::AsciiIStartsWith(text, prefix); }

// A folder with exactly one separator at its end.
std::string FolderPrefix(std::string folder) {
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  // The separator at the end keeps a neighbour out: "/games/racer" becomes "/games/racer/", which
  // "/games/racer2/bin" does not start with.
  return folder + "/";
}

}  // namespace

// Builds the list in the order screens, game windows, other windows, and returns it with the index
// to preselect. The screens make sure there is at least one entry, so index 0 is valid even when
// no window is listed.
std::pair<std::vector<PlayFriendWindow::Choice>, int> PlayFriendWindow::Choices(int screens, const Json& windows,
                                                                              const std::vector<std::string>& gameFolders) {
  std::vector<Choice> screenItems, games, others;
  // A count of zero or less still gives one screen. The label counts from 1 while the stored
  // screen index counts from 0.
  for (int i = 0; i < std::max(screens, 1); ++i)
    screenItems.push_back({Q(Base::Lang::TrFormat("화면 {0} 전체", {i + 1})), i, 0, false});
  std::vector<std::string> folders;
  // Folders of three characters or fewer, such as "/ab", are left out. An empty one would become
  // the prefix "/" and turn every absolute path into a game.
  for (const auto& f : gameFolders)
    if (f.size() > 3) folders.push_back(FolderPrefix(f));
  std::set<std::pair<std::string, std::string>> seen;
  // The lists live outside the try, so an exception halfway through keeps the windows gathered
  // before it.
  try {
    if (windows.is_array()) {
      for (const auto& w : windows) {
        if (!w.is_object()) continue;
        const std::string title = Text(w, "title"), process = Text(w, "process"), path = Text(w, "path");
        auto handle = w.find("handle");
        // The handle must be stored as an unsigned JSON number. This check comes before the
        // duplicate check, so an unusable entry does not take the place of a later usable one with
        // the same process and title.
        if (title.empty() || handle == w.end() || !handle->is_number_unsigned()) continue;
        // The first window of a process and title wins. The full title is compared, so two long
        // titles that differ only after the cut are both listed.
        if (!seen.insert({process, title}).second) continue;
        QString shown = Q(title);
        if (shown.size() > TitleMax) shown = shown.left(TitleMax) + "…";
        const bool game = std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return StartsWithNoCase(path, f); });
        if (game) {
          // Games are not limited in number; the limit of MaxOtherWindows counts the other windows
          // alone, so a game late in the list still gets in.
          games.push_back({Q(Base::Lang::TrFormat("게임: {0}", {shown.toStdString()})), 0, handle->get<uint64_t>(), true});
        } else if (others.size() < MaxOtherWindows) {
          QString label = Q(Base::Lang::TrFormat("창: {0}", {shown.toStdString()}));
          if (!process.empty()) label += " (" + Q(process) + ")";
          others.push_back({label, 0, handle->get<uint64_t>(), false});
        }
      }
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string("play together: the windows were not listed: ") + e.what());
  }
  std::vector<Choice> all = screenItems;
  // The first game stands right after the screens, so its index is the number of screens: with two
  // screens it is 2. Without a game the first screen is selected.
  const int selected = games.empty() ? 0 : static_cast<int>(all.size());
  all.insert(all.end(), games.begin(), games.end());
  all.insert(all.end(), others.begin(), others.end());
  return {all, selected};
}

// Splits seconds into minutes and seconds, so 75 gives 1 and 15. Negative values count as 0, which
// lets callers pass the time left after the expiry.
QString PlayFriendWindow::Countdown(int64_t remaining) {
  remaining = std::max<int64_t>(remaining, 0);
  return Q(Base::Lang::TrFormat("{0}분 {1}초 남음", {remaining / 60, remaining % 60}));
}

// keysChanged_ is a scoped connection that ends with this object, so a key granted from a question
// can update the line without outliving the window's owner.
PlayFriendWindow::PlayFriendWindow(Web::PlayTogether& service, Sources sources)
    : service_(service), sources_(std::move(sources)), keys_(service) {
  keysChanged_ = keys_.KeysChanged.connect([this] { RefreshKeysLine(); });
}

// The flag is set first, so a status step that runs while the rest is being taken down does
// nothing. Steps that run later fail to lock the weak pointer.
PlayFriendWindow::~PlayFriendWindow() {
  *alive_ = -1;
  timer_.Stop();
  if (window_) window_->Close(std::nullopt);
}

bool PlayFriendWindow::Current(int generation) const { return window_ && generation_ == generation; }

// Returns a callback that may be called after this object is gone. It copies the message and
// checks the token inside the posted step, not when posting, because the object can be destroyed
// between the two.
Web::PlayTogether::Status PlayFriendWindow::StatusCallback() {
  std::weak_ptr<int> alive = alive_;
  return [this, alive](const Json& m) {
    UiTimer::Post([this, alive, m] {
      auto a = alive.lock();
      if (a && *a >= 0) HandleStatus(m);
    });
  };
}

// Opens the window, or brings the open one to the front with its stage untouched. window_ has to
// be set before RenderPick, which returns at once without it.
void PlayFriendWindow::Show(QWidget* owner) {
  if (window_) {
    window_->raise();
    window_->activateWindow();
    return;
  }
  if (!service_.Enabled()) return;
  auto* m = new Modal(owner, Tr("친구와 게임하기"), Tr("브라우저로 친구를 초대합니다"), Q(PlayGlyph), std::nullopt, 520);
  m->setAttribute(Qt::WA_DeleteOnClose);
  m->setObjectName("playFriendWindow");
  window_ = m;
  stage_ = Stage::Pick;
  generation_ = 0;
  m->Closed.connect([this] {
    timer_.Stop();
    // Closing gives up an invite that is still being made, shown or answered. In the Connecting
    // and Session stages nothing is cancelled, so the play goes on and Show can open its view
    // again.
    if (stage_ == Stage::Creating || stage_ == Stage::Invite || stage_ == Stage::Asking) service_.CancelInvite();
    window_ = nullptr;
  });
  service_.SetStatusCallback(StatusCallback());
  RenderPick(std::nullopt);
  m->show();
  Base::App::Log("play together: the window opened");
}

// Common start of each stage. Stopping the timer here ends the invite's countdown whichever stage
// follows.
void PlayFriendWindow::Begin(Stage stage, const QString& title) {
  stage_ = stage;
  timer_.Stop();
  window_->SetTitle(title);
}

// The number goes up before the body is replaced, so callbacks made for the old body fail Current
// from here on.
void PlayFriendWindow::SetContent(QWidget* body) {
  ++generation_;
  window_->SetContent(body);
}

// keysLine_ is a QPointer and becomes null with its widget, so this may be called when no keys row
// is shown.
void PlayFriendWindow::RefreshKeysLine() {
  if (keysLine_)
    keysLine_->SetFullText(Q(Base::Lang::TrFormat("친구가 누를 수 있는 키 {0}개", {static_cast<int64_t>(service_.AllowedKeys().size())})));
}

QWidget* PlayFriendWindow::KeysRow() {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  auto* line = Ui::Text("", 13);
  line->setObjectName("playKeysLine");
  // The newest row takes over keysLine_, and it must do so before RefreshKeysLine, which fills in
  // the text.
  keysLine_ = line;
  RefreshKeysLine();
  auto* button = Ui::Button(Tr("키"), false, Q(KeysGlyph));
  button->setObjectName("playKeysButton");
  QObject::connect(button, &QPushButton::clicked, [this] { keys_.Open(window_, [this] { RefreshKeysLine(); }); });
  h->addWidget(line, 1);
  h->addWidget(button);
  return row;
}

// Stacks the items from top to bottom and skips null ones, which lets RenderPick pass its optional
// note without a branch.
static QWidget* Stack(std::initializer_list<QWidget*> items) {
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  for (auto* w : items)
    if (w) v->addWidget(w);
  return body;
}

void PlayFriendWindow::RenderPick(std::optional<QString> message) {
  if (!window_) return;
  // With people in the session the way back leads there. Cancelling an invite for a second friend,
  // for example, returns to the participant list, and the message goes along.
  if (!service_.Rows().empty()) return RenderSession(std::move(message));
  Begin(Stage::Pick, Tr("친구와 게임하기"));
  if (auto reason = service_.BlockReason()) {
    // Only the reason that holds.
    const QString text = *reason == Web::PlayTogether::SignedOut ? Tr("친구를 초대하려면 먼저 로그인하세요.")
                         : *reason == Web::PlayTogether::SwitchedOff
                             ? Tr("친구를 초대하려면 설정에서 웹 원격을 켜세요.")
                         : *reason == Web::PlayTogether::GameModeOff
                             ? Tr("브라우저 세션에서 게임 모드를 켜면 친구가 그 세션에서 함께 놀 수 있습니다. 친구는 직접 연결로만 참여합니다.")
                             : Tr("다른 브라우저 연결이 있는 동안에는 친구를 초대할 수 없습니다. 그 연결을 끝낸 뒤 다시 해 보세요.");
    auto* t = Ui::Text(text, 13.5, std::nullopt, std::nullopt, true);
    t->setObjectName("playBlocked");
    SetContent(Stack({t}));
    window_->AddButton(Tr("닫기"), true);
    return;
  }
  std::pair<std::vector<Choice>, int> picked;
  try {
    // An unset source is replaced by a default, since calling an empty std::function throws. If
    // gathering fails, the list is built again from the screens alone.
    picked = Choices(sources_.screens ? sources_.screens() : 1, sources_.windows ? sources_.windows() : Json::array(),
                     sources_.gameFolders ? sources_.gameFolders() : std::vector<std::string>{});
  } catch (const std::exception& e) {
    Base::App::Log(std::string("play together: the share choices are incomplete: ") + e.what());
    picked = Choices(sources_.screens ? sources_.screens() : 1, Json::array(), {});
  }
  // The button's lambda shares this list, whose order is the combo box's, so the box's index picks
  // the right entry.
  auto choices = std::make_shared<std::vector<Choice>>(picked.first);
  auto* combo = new QComboBox;
  combo->setObjectName("playShare");
  combo->setMaxVisibleItems(12);
  for (const auto& c : *choices) combo->addItem(c.label);
  combo->setCurrentIndex(picked.second);
  TextBlock* note = nullptr;
  if (message) {
    note = Ui::Text(*message, 13, Ui::SubTone, std::nullopt, true);
    note->setObjectName("playMessage");
  }
  SetContent(Stack({Ui::Points(Tr("친구는 설치 없이 브라우저로 들어옵니다\n허락한 키만 누를 수 있습니다\n언제든 내보내거나 끝낼 수 있습니다"), 13.5),
                    Ui::Field(Tr("보여 줄 화면"), combo, Tr("게임 창을 고르면 그 창만 보입니다")), KeysRow(),
                    PlayFriendExtras::PointerRow(service_), note}));
  window_->AddButton(Tr("닫기"), false);
  auto* create = window_->AddButton(Tr("초대 만들기"), true, [this, combo, choices] {
    // No selection is reported as -1 and means the first entry. The choice is copied before
    // RenderCreating, because that replaces the body the combo box belongs to.
    const int index = combo->currentIndex() >= 0 ? combo->currentIndex() : 0;
    const Choice c = choices->at(static_cast<size_t>(index));
    RenderCreating(false);
    service_.StartInvite(c.screen, c.window, StatusCallback());
  }, std::nullopt, false);
  create->setObjectName("playCreate");
}

void PlayFriendWindow::RenderCreating(bool more) {
  Begin(Stage::Creating, more ? Tr("다른 친구 초대") : Tr("초대를 만드는 중"));
  SetContent(Stack({Ui::Text(Tr("초대를 만들고 있습니다…"), 13.5)}));
}

void PlayFriendWindow::RenderInvite(const std::string& code, int64_t lifetime) {
  Begin(Stage::Invite, Tr("친구에게 코드를 알려 주세요"));
  // The end is fixed once in milliseconds, 75 seconds being 75000, and each tick subtracts the
  // current time from it. Late ticks therefore do not add up to a wrong countdown.
  const int64_t expiry = Sys::TickMs() + lifetime * 1000;
  link_ = Web::FriendInvite::JoinLink(code);
  auto* codeText = Ui::Text(PlayFriendExtras::GroupedCode(code), 34, Ui::TextTone, 700);
  codeText->setObjectName("playCode");
  codeText->setAlignment(Qt::AlignCenter);
  auto* qrRow = new QWidget;
  auto* qrBox = new QHBoxLayout(qrRow);
  qrBox->setContentsMargins(0, 0, 0, 0);
  qrBox->addStretch();
  qrBox->addWidget(PlayFriendExtras::Qr(link_, 132));
  qrBox->addStretch();
  auto* linkText = Ui::Text(Q(link_), 12.5, Ui::SubTone);
  linkText->setObjectName("playLink");
  linkText->setAlignment(Qt::AlignCenter);
  auto* countdown = Ui::Text("", 12.5, Ui::SubTone);
  countdown->setObjectName("playCountdown");
  countdown->setAlignment(Qt::AlignCenter);
  SetContent(Stack({Ui::Text(Tr("친구가 링크를 열거나 코드를 입력하면 여기에서 들여보낼지 묻습니다."), 13.5, std::nullopt, std::nullopt, true),
                    codeText, qrRow, linkText, countdown}));
  // Read after SetContent, which has just raised it; an earlier value would make every tick return
  // at once.
  const int generation = generation_;
  auto remaining = [expiry] { return (expiry - Sys::TickMs()) / 1000; };
  auto tick = [this, generation, countdown, remaining] {
    // The label is a plain pointer that goes with its body, so this check must come before it is
    // touched. At zero the tick changes nothing but the text; the stage moves on through a status
    // or a button.
    if (!Current(generation)) return;
    countdown->SetFullText(Countdown(remaining()));
  };
  tick();
  timer_.Start(1000, 1000, tick);
  window_->AddButton(Tr("취소"), false, [this] {
    service_.CancelInvite();
    RenderPick(std::nullopt);
  }, std::nullopt, false);
  window_->AddButton(Tr("링크 복사"), false, [this, countdown] {
    if (sources_.copy) sources_.copy(Q(link_));
    // The notice takes the countdown's place until the next tick writes the time again.
    countdown->SetFullText(Tr("복사했습니다"));
  }, std::nullopt, false);
  window_->AddButton(Tr("초대 글 복사"), true, [this, countdown, remaining, code] {
    // Rounds up to whole minutes, at least 1: 74 seconds give (74 + 59) / 60 = 2, 60 give 1, and 0
    // also gives 1.
    const int minutes = static_cast<int>(std::max<int64_t>(1, (std::max<int64_t>(remaining(), 0) + 59) / 60));
    if (sources_.copy) sources_.copy(PlayFriendExtras::ShareText(link_, code, minutes));
    countdown->SetFullText(Tr("복사했습니다"));
  }, std::nullopt, false);
}

// Asks the owner about a friend. Both answers change the view at once instead of waiting for the
// service's status, and the window comes to the front because the friend is waiting.
void PlayFriendWindow::RenderOffered(const std::string& name) {
  Begin(Stage::Asking, Q(Base::Lang::TrFormat("{0} 님이 들어오려고 합니다", {name})));
  SetContent(Stack({Ui::Text(Tr("들여보내면 친구가 고른 화면을 보고 허락한 키를 누를 수 있습니다."), 13.5, std::nullopt, std::nullopt, true)}));
  window_->AddButton(Tr("거절"), false, [this] {
    service_.Decide(false);
    RenderPick(Tr("친구를 들여보내지 않았습니다."));
  }, std::nullopt, false);
  window_->AddButton(Tr("들여보내기"), true, [this, name] {
    service_.Decide(true);
    RenderConnecting(name);
  }, std::nullopt, false);
  window_->raise();
  window_->activateWindow();
}

void PlayFriendWindow::RenderConnecting(const std::string& name) {
  Begin(Stage::Connecting, Tr("친구와 게임하기"));
  SetContent(Stack({Ui::Text(Q(Base::Lang::TrFormat("{0} 님과 연결하는 중…", {name})), 13.5)}));
}

void PlayFriendWindow::RenderSession(std::optional<QString> message) {
  const auto rows = service_.Rows();
  Begin(Stage::Session, rows.empty()      ? Tr("친구와 게임하는 중")
                        : rows.size() == 1 ? Q(Base::Lang::TrFormat("{0} 님과 게임하는 중", {rows[0].name}))
                                           : Q(Base::Lang::TrFormat("{0}명과 게임하는 중", {static_cast<int64_t>(rows.size())})));
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  v->addWidget(Ui::Text(Tr("함께하는 사람과 연결 상태입니다."), 13.5));
  // The widgets are built before SetContent raises the number, so they take the next one. Exactly
  // one SetContent may follow in this method, or alive would stay false for them.
  const int generation = generation_ + 1;
  std::weak_ptr<int> aliveToken = alive_;
  auto alive = [this, generation, aliveToken] {
    // The token is checked before Current, which reads members of this object.
    auto a = aliveToken.lock();
    return a && *a >= 0 && Current(generation);
  };
  for (const auto& row : rows) {
    auto* line = new QWidget;
    line->setObjectName(Q("playRow-" + std::to_string(row.number)));
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QWidget;
    auto* tv = new QVBoxLayout(texts);
    tv->setContentsMargins(0, 0, 0, 0);
    tv->setSpacing(2);
    tv->addWidget(Ui::Text(Q(row.name), 13.5, std::nullopt, 600));
    tv->addWidget(PlayFriendExtras::StatsLine(service_, row.number, alive));
    h->addWidget(texts, 1);
    // A lone participant has no button of their own; the button below then carries the same label
    // and ends the session. Neither button redraws the view, which follows the status that comes
    // back.
    if (rows.size() >= 2) {
      auto* remove = Ui::Button(Tr("내보내기"), false);
      remove->setObjectName(Q("playRemove-" + std::to_string(row.number)));
      QObject::connect(remove, &QPushButton::clicked, [this, number = row.number] { service_.RemoveParticipant(number); });
      h->addWidget(remove);
    }
    v->addWidget(line);
  }
  v->addWidget(PlayFriendExtras::VoiceSection(service_, alive));
  v->addWidget(KeysRow());
  v->addWidget(PlayFriendExtras::PointerRow(service_));
  if (message) {
    auto* note = Ui::Text(*message, 13, Ui::SubTone, std::nullopt, true);
    note->setObjectName("playMessage");
    v->addWidget(note);
  }
  SetContent(body);
  auto* end = window_->AddButton(rows.size() <= 1 ? Tr("내보내기") : Tr("모두 끝내기"), true, [this] { service_.EndSession(); },
                                 Ui::DangerTone, false);
  end->setObjectName("playEnd");
  window_->AddButton(Tr("닫기"), false);
  if (service_.CanInvite()) {
    // A further invite goes straight to Creating without asking for a screen again, since
    // NewInvite takes just the callback.
    auto* more = window_->AddButton(Tr("다른 친구 초대"), false, [this] {
      RenderCreating(true);
      service_.NewInvite(StatusCallback());
    }, std::nullopt, false);
    more->setObjectName("playInviteMore");
  }
}

// Turns a service message into a stage. Invite messages lead to the code or to an error note,
// friend messages follow one person, and messages of other types or unknown states change nothing.
void PlayFriendWindow::HandleStatus(const Json& m) {
  if (!window_ || !m.is_object()) return;
  const std::string type = Text(m, FI::TypeKey);
  if (type == FI::InviteType) {
    const std::string code = Text(m, FI::JoinCodeKey);
    // A ready invite whose code is not nine characters long falls through to the error texts,
    // where an empty error gives the general one.
    if (Text(m, FI::StateKey) == FI::Ready && QString::fromStdString(code).size() == 9) {
      RenderInvite(code, Base::JsonFields::Int64(m, FI::LifetimeKey, FI::DefaultLifetimeS));
      return;
    }
    const std::string error = Text(m, FI::ErrorKey);
    const QString text = error == FI::Forbidden ? Tr("이 계정으로는 지금 초대를 만들 수 없습니다.")
                         : error == FI::TooMany ? Tr("초대를 너무 자주 만들었습니다. 잠시 뒤 다시 해 보세요.")
                         : error == FI::Expired ? Tr("초대 시간이 지났습니다. 새 초대를 만드세요.")
                                                : Tr("초대를 만들지 못했습니다. 연결을 확인하고 다시 해 보세요.");
    RenderPick(text);
    return;
  }
  if (type != FI::FriendType) return;
  std::string name = Link::PylonarLink::CleanText(Text(m, FI::NameKey), FI::NameMax);
  if (name.empty()) name = Base::Lang::Tr("친구");
  const std::string state = Text(m, FI::StateKey), reason = Text(m, FI::ReasonKey);
  // Handled before the plain states, because a joined message occurs in both cases: here it adds a
  // note to the running session's list.
  if (Base::JsonFields::Flag(m, Web::PlayTogether::RunningKey)) {
    // While another friend is being invited the view stays, or the code or the question would
    // vanish from under the owner. The participant list is read afresh when the session is next
    // drawn.
    if (stage_ == Stage::Creating || stage_ == Stage::Invite || stage_ == Stage::Asking || service_.Rows().empty()) return;
    if (state == FI::Joined) return RenderSession(Q(Base::Lang::TrFormat("{0} 님이 들어왔습니다", {name})));
    const std::string text = reason == Web::FriendRoster::Removed ? Base::Lang::TrFormat("{0} 님을 내보냈습니다", {name})
                             : reason == "bye"                    ? Base::Lang::TrFormat("{0} 님이 나갔습니다", {name})
                                                                  : Base::Lang::TrFormat("{0} 님의 연결이 끊겼습니다", {name});
    return RenderSession(Q(text));
  }
  if (state == FI::Asking) return RenderOffered(name);
  if (state == FI::Connecting) return RenderConnecting(name);
  if (state == FI::Joined) return RenderSession(std::nullopt);
  if (state == FI::EndedState) {
    const QString text = reason == FI::Declined ? Tr("친구를 들여보내지 않았습니다.")
                         : reason == FI::JoinFailed ? Tr("친구와 연결하지 못했습니다. 다시 초대해 보세요.")
                         : reason == FI::Busy ? Tr("지금은 친구를 더 받을 수 없습니다.")
                         : reason == Web::FriendRoster::SessionEnded ? Tr("게임이 끝났습니다.")
                         : reason == Web::FriendRoster::PcSignedOut
                             ? Tr("이 PC가 계정에서 로그아웃되어 게임이 끝났습니다.")
                         : reason == Web::FriendRoster::PcRemoved ? Tr("이 PC가 계정에서 제거되어 게임이 끝났습니다.")
                         : reason == Web::FriendRoster::PcTaken ? Tr("다른 브라우저가 이 PC를 열어 게임이 끝났습니다.")
                                                                : Tr("친구가 들어오지 못했습니다.");
    RenderPick(text);
  }
}

}  // namespace Pylonar::UI
