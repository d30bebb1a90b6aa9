// The login protection section of the remote desktop page: the service's switch, its active
// blocks and recent failures ten at a time, and unblock and allow requests. Every read and
// request runs on a thread of its own; the controls change on the UI thread only.
#include <algorithm>
#include <ctime>
#include <memory>
#include <thread>

#include <QGridLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/local_time.h"
#include "main/kit/qt_text.h"
#include "main/service_link/rdp_protect.h"
#include "main/service_link/secure_service.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/pages/components_page.h"
#include "main/ui/settings/pages/page_parts.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/pages/rdp_page.h"
#include "main/ui/settings/setting_rows.h"
#include "main/ui/settings/settings_helpers.h"
#include "platform/clock.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::UI {

using ServiceLink::RdpProtect;
using ServiceLink::SecureService;

namespace {
// Joins the parts of a block or failure line, with a space on both sides of the dot.
constexpr const char* Separator = " · ";

void Notify(const SettingsServices& services, const QString& text, bool ok, int ms) {
  if (services.notify) services.notify(text, ok, ms);
}

// Turns Unix seconds into local time such as "2024-05-01 09:30". That is 16 characters, so the
// 32-byte buffer has room to spare; a longer format must still fit, because strftime leaves the
// buffer unspecified when it does not.
std::string When(int64_t unixS) {
  std::time_t t = static_cast<std::time_t>(unixS);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  return buf;
}

// The clock counts milliseconds while block times are in seconds, hence the division:
// 1700000000999 ms gives 1700000000.
int64_t NowS() { return Sys::GetClock().UnixMs() / 1000; }

// One built section: alive as long as its panel.
struct Section {
  std::shared_ptr<SettingsServices> services;
  // Both widget pointers turn null when Qt deletes the widget, so posted callbacks test them
  // before use.
  QPointer<Switch> sw;
  QPointer<QWidget> panel;
  // The last status read successfully. It is empty until the first read succeeds, and a later
  // failed read leaves it as it was, so the panel can still be drawn from it.
  std::optional<RdpProtect::Status> status;
  // Zero-based pages, kept here because each redraw builds new pagers. Redraw clamps them before
  // use.
  int blockPage = 0, failPage = 0;
  // True while Put moves the switch. The toggle handler then returns at once, so showing the
  // service's state sends no request back to the service.
  bool quiet = false;
  // Serves both the repeated first read and the delayed read after a request.
  UiTimer retry;

  // Moves the switch without asking the service for anything; does nothing if the switch is gone
  // or already stands right.
  void Put(bool on) {
    if (!sw || sw->IsOn() == on) return;
    quiet = true;
    sw->SetOn(on);
    quiet = false;
  }
  void Clear() {
    if (panel) ClearLayout(panel->layout());
  }
  QVBoxLayout* Box() { return panel ? qobject_cast<QVBoxLayout*>(panel->layout()) : nullptr; }
};

// Keeps a section alive while its panel is.
struct Holder : QObject {
  // The one lasting strong reference to the section. Callbacks hold weak ones and lock them for
  // the length of a call, so deleting the panel, and this child with it, ends the section.
  std::shared_ptr<Section> section;
};

void Redraw(const std::shared_ptr<Section>& s);

// Starts a read and returns at once; the panel changes later, in the posted callback. The attempt
// number is zero-based and counts reads made before any status was known.
void Refresh(const std::shared_ptr<Section>& section, int attempt) {
  // The worker holds no strong reference, so a slow read does not keep a closed section alive.
  std::weak_ptr<Section> weak = section;
  std::thread([weak, attempt] {
    std::optional<RdpProtect::Status> read = RdpProtect::ReadStatus();
    UiTimer::Post([weak, attempt, read] {
      auto sec = weak.lock();
      if (!sec || !sec->panel) return;
      Section* s = sec.get();
      bool installed = SecureService::IsInstalled();
      // An outdated service is not read again on a timer, since waiting would not update it. This
      // applies even when an earlier status is at hand.
      if (!read && installed && SecureService::IsOutdated()) {
        if (s->sw) s->sw->setEnabled(false);
        s->Clear();
        s->Box()->addWidget(Ui::Text(Tr("Pylonar 서비스가 오래되었습니다. 구성 요소에서 업데이트하세요."), 12, Ui::SubTone, std::nullopt, true));
        return;
      }
      // Reached only before the first successful read. Once a status is known, a failed read falls
      // through to Redraw and the old figures stay.
      if (!read && !s->status && installed) {
        if (s->sw) s->sw->setEnabled(false);
        s->Clear();
        // With a limit of 3, attempts 0 and 1 announce another try and start the timer, while
        // attempt 2 shows the final message and stops.
        bool again = attempt < ProtectSection::Attempts - 1;
        s->Box()->addWidget(Ui::Text(again ? Tr("서비스에서 상태를 읽는 중입니다…") : Tr("서비스의 상태를 읽을 수 없습니다."), 12,
                                     Ui::SubTone, std::nullopt, true));
        if (again) {
          std::weak_ptr<Section> w = sec;
          s->retry.Start(ProtectSection::RetryMs, 0, [w, attempt] {
            if (auto live = w.lock()) Refresh(live, attempt + 1);
          });
        }
        return;
      }
      // The switch becomes usable with the first real status. Without a service there is nothing
      // to read, so Redraw below just leaves the panel empty.
      if (read) {
        s->status = read;
        if (s->sw) s->sw->setEnabled(true);
      }
      Redraw(sec);
    });
  }).detach();
}

// Reads again after a pause, counting attempts from 0. The timer belongs to the section, so its
// callback takes a weak pointer; a strong one would let the section hold itself.
void RefreshLater(const std::shared_ptr<Section>& s) {
  std::weak_ptr<Section> w = s;
  s->retry.Start(ProtectSection::AfterRequestMs, 0, [w] {
    if (auto live = w.lock()) Refresh(live, 0);
  });
}

// Sends one request about an address: 'U' lifts the block, 'K' lifts it and keeps the address
// allowed. Both buttons go off first so that a second click cannot send another while this one
// runs. They are not switched on again here: the later Redraw replaces the whole row.
void Request(const std::shared_ptr<Section>& s, char letter, const std::string& address, QPushButton* a, QPushButton* b) {
  a->setEnabled(false);
  b->setEnabled(false);
  std::weak_ptr<Section> weak = s;
  // The services are held strongly, unlike the section, so the toast still appears when the page
  // was closed meanwhile.
  std::thread([weak, services = s->services, letter, address] {
    bool ok = RdpProtect::Send(letter, false, address);
    UiTimer::Post([weak, services, letter, address, ok] {
      // The toast says what the service answered.
      if (!ok) Notify(*services, Q(Base::Lang::TrFormat("{0}의 요청을 서비스가 받지 않았습니다.", address)), false, 4500);
      else if (letter == 'K') Notify(*services, Q(Base::Lang::TrFormat("{0}을(를) 차단을 풀고 늘 허용합니다.", address)), true, 4500);
      else Notify(*services, Q(Base::Lang::TrFormat("{0}의 차단을 풀었습니다.", address)), true, 4500);
      if (auto live = weak.lock()) RefreshLater(live);
    });
  }).detach();
}

// Rebuilds the whole panel from the stored status without reading the service, which is why
// turning a page can call it directly.
void Redraw(const std::shared_ptr<Section>& s) {
  s->Clear();
  if (!s->status) return;
  const RdpProtect::Status& st = *s->status;
  // Comes before the early return so that the switch also follows a service that reports
  // protection off.
  s->Put(st.On);
  if (!st.On) return;
  QVBoxLayout* box = s->Box();
  // Worked out anew on each redraw, so a block that has run out disappears even without a fresh
  // read.
  auto blocks = ProtectSection::Active(st, NowS());
  // The list may have shrunk since the page was chosen: on page 2 of 21 blocks, losing one leaves
  // 20, and the page falls back to 1.
  s->blockPage = ProtectSection::ClampPage(s->blockPage, blocks.size());
  s->failPage = ProtectSection::ClampPage(s->failPage, st.Recent.size());
  box->addWidget(SettingRows::HintText(Tr("요약"), Q(Base::Lang::TrFormat("지난 24시간 로그인 실패 {0}번 · 차단 중인 주소 {1}개", st.Fails24,
                                                                        static_cast<int64_t>(blocks.size()))),
                                       12.5, 10));
  std::weak_ptr<Section> weak = s;
  // Page 1 of 23 blocks shows indexes 10 to 19, page 2 shows 20 to 22.
  for (size_t i = static_cast<size_t>(s->blockPage) * 10; i < blocks.size() && i < static_cast<size_t>(s->blockPage + 1) * 10; ++i) {
    const auto& b = blocks[i];
    auto* row = new QWidget;
    row->setObjectName("protectBlock");
    auto* g = new QGridLayout(row);
    g->setContentsMargins(0, 4, 0, 0);
    auto* t = Ui::Text(ProtectSection::BlockText(b), 12.5, Ui::TextTone, std::nullopt, true);
    // The text carries user names as typed at a login. Plain format shows characters such as "<b>"
    // literally instead of reading them as markup.
    t->setTextFormat(Qt::PlainText);
    g->addWidget(t, 0, 0, Qt::AlignVCenter);
    g->setColumnStretch(0, 1);
    auto* un = Ui::Button(Tr("차단 풀기"), false);
    auto* allow = Ui::Button(Tr("늘 허용"), false);
    un->setObjectName("protectUnblock");
    allow->setObjectName("protectAllow");
    g->addWidget(un, 0, 1);
    g->addWidget(allow, 0, 2);
    // A copy for the handlers, because the list of blocks is local and gone by the time a button
    // is clicked.
    std::string ip = b.Ip;
    QObject::connect(un, &QPushButton::clicked, un, [weak, ip, un, allow] {
      if (auto live = weak.lock()) Request(live, 'U', ip, un, allow);
    });
    QObject::connect(allow, &QPushButton::clicked, allow, [weak, ip, un, allow] {
      if (auto live = weak.lock()) Request(live, 'K', ip, un, allow);
    });
    box->addWidget(row);
  }
  box->addWidget(SettingsHelpers::Pager(s->blockPage, static_cast<int>(blocks.size()), [weak](int p) {
    // Redraw clears the panel, this pager included, so the change waits until the pager's own
    // callback has returned.
    UiTimer::Post([weak, p] {
      if (auto live = weak.lock()) {
        live->blockPage = p;
        Redraw(live);
      }
    });
  }));
  if (st.Recent.empty()) return;
  auto* title = Ui::Text(Tr("최근 로그인 실패"), 13, Ui::TextTone, 600);
  title->setContentsMargins(0, 14, 0, 2);
  box->addWidget(title);
  for (size_t i = static_cast<size_t>(s->failPage) * 10; i < st.Recent.size() && i < static_cast<size_t>(s->failPage + 1) * 10; ++i) {
    auto* line = Ui::Text(ProtectSection::FailLine(st.Recent[i]), 12, Ui::SubTone, std::nullopt, true);
    line->setTextFormat(Qt::PlainText);
    line->setObjectName("protectFail");
    line->setContentsMargins(0, 2, 0, 0);
    box->addWidget(line);
  }
  box->addWidget(SettingsHelpers::Pager(s->failPage, static_cast<int>(st.Recent.size()), [weak](int p) {
    UiTimer::Post([weak, p] {
      if (auto live = weak.lock()) {
        live->failPage = p;
        Redraw(live);
      }
    });
  }));
}

}  // namespace

int ProtectSection::ClampPage(int page, size_t count) {
  // The zero case is separate because count is unsigned and 0 - 1 would wrap. 20 entries give last
  // page 1, 21 give 2.
  int last = count == 0 ? 0 : static_cast<int>((count - 1) / 10);
  return std::clamp(page, 0, last);
}

std::pair<std::string, bool> ProtectSection::User(const std::string& user) {
  // Matches at the start of the name only. The cut is fixed at 4, so the prefix has to stay four
  // characters long.
  if (user.rfind(SshPrefix, 0) == 0) return {user.substr(4), true};
  return {user, false};
}

std::vector<RdpProtect::Block> ProtectSection::Active(const RdpProtect::Status& status, int64_t nowS) {
  std::vector<RdpProtect::Block> out;
  for (const auto& b : status.Blocks)
    if (b.Active(nowS)) out.push_back(b);
  return out;
}

QString ProtectSection::BlockText(const RdpProtect::Block& b) {
  std::string text = b.Ip + Separator +
                     Base::Lang::TrFormat("실패 {0}번, {1}, 마지막 {2}", b.Count, RdpProtect::DurationText(b), When(b.Last));
  if (!b.Users.empty()) {
    std::string names;
    size_t at = 0;
    // Splits the names at '|' and skips empty pieces: "kim||lee" gives "kim", "" and "lee", shown
    // as "kim, lee". The bound includes the end so that a trailing '|' yields one last empty piece
    // and then leaves by the break.
    while (at <= b.Users.size()) {
      size_t bar = b.Users.find('|', at);
      std::string one = b.Users.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
      auto [name, ssh] = User(one);
      if (!one.empty()) names += (names.empty() ? "" : ", ") + (ssh ? "SSH " + name : name);
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    text += Separator + RdpProtect::ShownUsers(names);
  }
  return Q(text);
}

QString ProtectSection::FailLine(const RdpProtect::Fail& f) {
  auto [name, ssh] = User(f.User);
  // A name that is empty after the prefix is removed counts as missing too.
  std::string user = name.empty() ? Base::Lang::Tr("사용자 이름 없음") : Base::Lang::TrFormat("사용자 {0}", RdpProtect::ShownUsers(name));
  std::string reason;
  // Word holds either one of three fixed reasons or a count: "3" becomes the third failure within
  // 10 minutes.
  if (f.Word == "lan") reason = Base::Lang::Tr("같은 네트워크라 막지 않음");
  else if (f.Word == "known") reason = Base::Lang::Tr("허용한 주소");
  else if (f.Word == "blocked") reason = Base::Lang::Tr("이미 차단됨");
  else reason = Base::Lang::TrFormat("10분 안에 {0}번째 실패", f.Word);
  return Q(When(f.At) + Separator + (ssh ? "SSH" : "RDP") + Separator + f.Ip + Separator + user + Separator + reason);
}

void ProtectSection::Build(QWidget* page, const SettingsPageContext& context) {
  const bool forSearch = context.forSearch;
  SettingsOpener* opener = context.opener;
  QWidget* card = SettingRows::Section(page, Tr("로그인 보호"), false,
                                      std::make_pair(Tr("로그인 보호"), Tr("원격 데스크톱과 SSH 로그인이 여러 번 틀린 주소를 Pylonar 서비스가 방화벽에서 막습니다.")));
  auto shared = std::make_shared<Section>();
  shared->services = SettingsPagesSetup::Of(context);
  auto* panel = new QWidget;
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  std::weak_ptr<Section> weak = shared;
  Switch* sw = SettingRows::ToggleRow(card, Tr("로그인 실패가 잦은 주소 막기"), Tr("로그인에 여러 번 실패한 주소를 한동안 막습니다."), false,
                                      [weak, opener](bool on) {
    auto sec = weak.lock();
    if (!sec || sec->quiet) return;
    Section* s = sec.get();
    bool installed = SecureService::IsInstalled();
    // Only switching on is checked here. The switch goes back first, quietly, and then the user is
    // told what is needed and taken to the components.
    if (on && (!installed || SecureService::IsOutdated())) {
      s->Put(false);
      Notify(*s->services, installed ? Tr("로그인 보호에는 새 Pylonar 서비스가 필요합니다. 먼저 업데이트하세요.")
                       : Tr("로그인 보호에는 Pylonar 서비스가 필요합니다. 먼저 설치하세요."),
             false, 8000);
      if (s->services->components)
        ComponentsPage::OpenComponents(s->sw ? s->sw->window() : nullptr, {}, opener);
      return;
    }
    if (s->sw) s->sw->setEnabled(false);
    std::thread([weak, on] {
      bool ok = false;
      // An exception leaving a thread's function would end the program. Caught, it counts as a
      // refusal, and the post below still runs and enables the switch again.
      try {
        ok = RdpProtect::Send('P', on, "");
      } catch (...) {
        ok = false;
      }
      UiTimer::Post([weak, on, ok] {
        auto live = weak.lock();
        if (!live) return;
        if (live->sw) live->sw->setEnabled(true);
        if (ok) {
          Notify(*live->services, on ? Tr("로그인 보호를 켰습니다.") : Tr("로그인 보호를 껐습니다."), true, 4500);
          RefreshLater(live);
        } else {
          // The service kept its old state, so the switch returns to it without a new request.
          live->Put(!on);
          Notify(*live->services, Tr("로그인 보호를 바꾸지 못했습니다."), false, 4500);
        }
      });
    }).detach();
  });
  sw->setAccessibleName(Tr("로그인 실패가 잦은 주소 막기"));
  shared->sw = sw;
  shared->panel = panel;
  qobject_cast<QVBoxLayout*>(card->layout())->addWidget(panel);
  // The section lives as long as its panel.
  auto* holder = new Holder;
  // The holder is a child of the panel but not an item of its layout, which is what Clear empties.
  holder->section = shared;
  holder->setParent(panel);
  bool installed = SecureService::IsInstalled();
  // With a service, the switch waits for the first status. Without one it stays usable, so that a
  // click can lead to the installation.
  if (installed) sw->setEnabled(false);
  else SettingRows::NoteRow(card, Tr("로그인 보호에는 Pylonar 서비스가 필요합니다."));
  // A page built for search starts no read.
  if (!forSearch) Refresh(shared, 0);
}

}  // namespace Pylonar::UI
