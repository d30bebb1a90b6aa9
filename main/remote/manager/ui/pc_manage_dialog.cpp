// The PC manager's window: header, status, notices, page switching and power requests.
#include "main/remote/manager/ui/pc_manage_dialog.h"

#include "main/remote/manager/ui/pc_manage_widgets.h"

namespace Pylonar::UI {

namespace {

using namespace PcManageWidgets;

}  // namespace


int PcManageDialog::LastPage = 0;
const Tone PcManageDialog::MemTone = Tone::Fixed(0xFF3FB68Bu);
const Tone PcManageDialog::GpuTone = Tone::Fixed(0xFFE0913Au);
const Tone PcManageDialog::NetTone = Tone::Fixed(0xFF5B8DEFu);
Tone PcManageDialog::CpuTone() { return Ui::HighlightTone; }

QString PcManageDialog::ProblemText(const std::optional<std::string>& code) {
  struct Entry {
    const char* code;
    const char* text;
  };
  static const Entry table[] = {
      {PcManager::LinkLost, "PC와의 연결이 끊어졌습니다."},
      {PcManager::OffCode, "그 PC에서 PC 관리가 꺼져 있습니다."},
      {Rules::NeedsExtraPermission, "그 PC의 설정이 이 기기의 제어를 허용하지 않습니다."},
      {Rules::NeedsUnlocked, "PC 화면이 잠겨 있습니다."},
      {Rules::UnknownOperation, "그 PC가 이 기능을 지원하지 않습니다."},
      {Companion::PcManageClient::NotAvailable, "그 PC가 이 기능을 지원하지 않습니다."},
      {"hibernate_unavailable", "그 PC는 최대 절전을 쓸 수 없습니다."},
      {"not_found", "대상을 찾지 못했습니다. 이미 끝났을 수 있습니다."},
      {"refused", "보호된 시스템 프로그램은 끝낼 수 없습니다."},
      {"all_failed", "프로그램을 끝내지 못했습니다."},
      {PcManager::NotEnded, "일부 프로세스가 아직 실행 중입니다."},
      {"shutdown_failed", "종료를 예약하지 못했습니다."},
      {"cancel_failed", "예약된 종료를 취소하지 못했습니다."},
      {"ddc_failed", "모니터가 전원 명령을 받지 않았습니다."},
      {"screenshot_failed", "화면을 찍지 못했습니다."},
  };
  if (code)
    for (const auto& e : table)
      if (*code == e.code) return Tr(e.text);
  return Tr("요청을 처리하지 못했습니다.");
}

std::optional<double> PcManageDialog::NumberIn(const std::optional<Json>& object, const char* key) {
  if (!object) return std::nullopt;
  return Companion::PcTrend::NumberAt(*object, key);
}

int64_t PcManageDialog::LongAt(const Json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  return Companion::PcTrend::ToInt64(&*it);
}

PcManageDialog::PcManageDialog(Services services, QWidget* owner, Link::Peer peer, std::string name,
                               Companion::PcManageClient::Opener opener)
    : services_(std::move(services)), owner_(owner) {
  manager_ = std::make_unique<PcManager>(std::move(peer), std::move(name), std::move(opener), services_.LineUsed);
  manager_->PostHook = [](std::function<void()> action) {
    QMetaObject::invokeMethod(qApp, std::move(action), Qt::QueuedConnection);
  };
  manager_->OnRender = [this](PcManager::Render r) { OnRender(r); };
  Ask = [this](const QString& title, const QString& message, const QString& confirm, bool danger) {
    return Dialogs::Ask(frame_, title, message, confirm, danger);
  };
  AskTime = [this]() -> std::optional<QDateTime> {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(Sys::UnixMs());
    Modal ask(frame_, Tr("시각 정하기"), Tr("그 PC가 이 시각에 동작합니다"), QString(QChar(0x25F7)), std::nullopt, 360);
    auto* edit = new QTimeEdit(now.time().addSecs(3600));
    edit->setDisplayFormat("HH:mm");
    ask.SetContent(edit);
    ask.AddButton(Tr("취소"), false);
    ask.AddButton(Tr("확인"), true);
    if (ask.ShowModal() != std::optional<bool>(true)) return std::nullopt;
    QDateTime at(now.date(), edit->time());
    if (at <= now) at = at.addDays(1);
    return at;
  };
  manager_->ProblemToast = [this, alive = alive_](const std::string& code) {
    QMetaObject::invokeMethod(qApp, [this, alive, code] {
      if (*alive) Toast(ProblemText(code), WarningGlyph);
    }, Qt::QueuedConnection);
  };
}

PcManageDialog::~PcManageDialog() {
  *alive_ = false;
  manager_->Close();
  if (frame_) delete frame_.data();
  processes_.reset();
}

void PcManageDialog::Toast(const QString& text, const QString& glyph) {
  if (services_.Notify) services_.Notify(text, glyph, ToastMs);
}

void PcManageDialog::OnRender(PcManager::Render r) {
  using R = PcManager::Render;
  if (!frame_) return;
  switch (r) {
    case R::StatusLine: StatusLine(); break;
    case R::State: RenderState(); break;
    case R::Notices: RenderNotices(); break;
    case R::Overview: RenderOverview(); break;
    case R::Power: RenderPower(); break;
    case R::All: RenderAll(); break;
    case R::AfterLive:
      RenderState();
      RenderPower();
      RenderNotices();
      RenderPanels();
      break;
    case R::AfterAction:
      RenderPower();
      RenderNotices();
      RenderPanels();
      break;
    case R::Apps: RenderApps(); break;
    case R::Procs: RenderProcs(); break;
    case R::Sound: RenderSound(); break;
    case R::Mons: RenderMons(); break;
  }
}

void PcManageDialog::Build() {
  frame_ = new Modal(owner_, Tr("PC 관리"), Q(manager_->PcName()), ManagerGlyph, std::nullopt, Width);
  auto* body = new QWidget;
  auto* grid = Column(body, 12);

  // Header: the dot and the status line on the left, the power buttons on the right.
  auto* header = new QWidget;
  auto* hh = new QHBoxLayout(header);
  hh->setContentsMargins(0, 0, 0, 0);
  hh->setSpacing(8);
  dotHost_ = new QWidget;
  dotHost_->setFixedWidth(14);
  auto* dh = Column(dotHost_, 0);
  auto* dot = new CardFrame(4);
  dot->setFixedSize(8, 8);
  dot->fill = dot->border = Ui::MutedTone;
  dot_ = dot;
  dh->addWidget(dot_, 0, Qt::AlignCenter);
  hh->addWidget(dotHost_, 0, Qt::AlignVCenter);
  statusText_ = Ui::Text(QString(), 12.5, Ui::MutedTone);
  hh->addWidget(statusText_, 1, Qt::AlignVCenter);
  headerActions_ = new QWidget;
  auto* ha = new QHBoxLayout(headerActions_);
  ha->setContentsMargins(0, 0, 0, 0);
  ha->setSpacing(6);
  hh->addWidget(headerActions_, 0, Qt::AlignVCenter);
  grid->addWidget(header);

  noticesRow_ = new QWidget;
  Column(noticesRow_, 8);
  noticesRow_->hide();
  grid->addWidget(noticesRow_);

  // The pages.
  auto panel = [](int spacing) {
    auto* w = new QWidget;
    Column(w, spacing)->setAlignment(Qt::AlignTop);
    return w;
  };
  overviewPanel_ = panel(10);
  appsPanel_ = panel(8);
  soundPanel_ = panel(8);
  monitorsPanel_ = panel(8);
  powerPanel_ = panel(10);
  pages_ = {{Tr("개요"), overviewPanel_},
            {Tr("앱"), appsPanel_},
            {Tr("소리"), soundPanel_},
            {Tr("모니터"), monitorsPanel_},
            {Tr("전원"), powerPanel_}};
  pagesGrid_ = new QWidget;
  auto* pg = Column(pagesGrid_, 12);
  QStringList titles;
  for (const auto& [title, content] : pages_) titles << title;
  const int first = std::clamp(LastPage, 0, int(pages_.size()) - 1);
  selector_ = new Segment(titles, first);
  pg->addWidget(selector_, 0, Qt::AlignLeft);
  pageBox_ = PanelBox(PageBoxHeight);
  auto* pb = Column(pageBox_, 0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
  pageHost_ = new QStackedWidget;
  for (const auto& [title, content] : pages_) {
    auto* padded = new QWidget;
    auto* pv = Column(padded, 0);
    pv->setContentsMargins(18, 16, 18, 16);
    pv->addWidget(content);
    pageHost_->addWidget(padded);
  }
  scroll->setWidget(pageHost_);
  pb->addWidget(scroll);
  pg->addWidget(pageBox_);
  grid->addWidget(pagesGrid_);

  problemBox_ = PanelBox(ProblemBoxHeight);
  auto* pbl = Column(problemBox_, 0);
  problemPanel_ = new QWidget;
  problemPanel_->setMaximumWidth(440);
  Column(problemPanel_, 12);
  pbl->addWidget(problemPanel_, 0, Qt::AlignCenter);
  problemBox_->hide();
  grid->addWidget(problemBox_);

  selector_->Changed.connect([this](int index) { ShowPage(index); });
  ShowPage(selector_->Selected());

  frame_->SetContent(body);
  frame_->AddButton(Tr("닫기"), false);
  frame_->Closed.connect([this] { manager_->Close(); });
  frame_->Fitted.connect([this](int height) {
    screenHeight_ = height;
    FitBoxes();
  });
  processes_ = std::make_unique<PcProcessControls>(*manager_);
  statusText_->SetFullText(Tr("연결하는 중…"));
  RenderState();
  RenderOverview();
  RenderPower();
  RenderPanels();
  manager_->Start();
}

void PcManageDialog::FitBoxes() {
  if (screenHeight_ <= 0 || !frame_) return;
  const int pageNow = pageBox_->height(), problemNow = problemBox_->height();
  pageBox_->setFixedHeight(PageBoxHeight);
  problemBox_->setFixedHeight(ProblemBoxHeight);
  const int over = frame_->sizeHint().height() - screenHeight_;
  if (over > 0) {
    pageBox_->setFixedHeight(std::max(LeastBoxHeight, PageBoxHeight - over));
    problemBox_->setFixedHeight(std::max(LeastBoxHeight, ProblemBoxHeight - over));
  }
  if (pageBox_->height() != pageNow || problemBox_->height() != problemNow) frame_->adjustSize();
}

void PcManageDialog::Show() {
  Build();
  frame_->ShowModal();
}

void PcManageDialog::Open() {
  Build();
  frame_->show();
}

void PcManageDialog::ShowPage(int index) {
  LastPage = index;
  if (index >= 0 && index < int(pages_.size())) pageHost_->setCurrentIndex(index);
}

int PcManageDialog::ShownPage() const { return pageHost_ ? pageHost_->currentIndex() : -1; }

Tone PcManageDialog::DotTone() const { return static_cast<CardFrame*>(dot_)->fill; }

bool PcManageDialog::Connected() const { return !manager_->Problem() && manager_->InfoReply().has_value(); }

void PcManageDialog::RenderAll() {
  StatusLine();
  RenderState();
  RenderNotices();
  RenderOverview();
  RenderPower();
  RenderPanels();
}

void PcManageDialog::StatusLine() {
  if (manager_->Problem()) {
    statusText_->SetFullText(Tr("연결되지 않음"));
    statusText_->SetTone(Ui::MutedTone);
    return;
  }
  if (!manager_->HasClient()) return;
  const std::string route = manager_->Route();
  QStringList parts;
  parts << Tr("연결됨");
  if (route == Link::PylonarLink::RouteLocalTcp) parts << Tr("같은 네트워크");
  else if (route == Link::PylonarLink::RouteDirectChannel) parts << Tr("직접 연결");
  else parts << Tr("원격 경로");
  if (manager_->RoundTrip() > 0) parts << Q(Base::Lang::TrFormat("응답 {0}ms", manager_->RoundTrip()));
  if (manager_->InfoReply()) {
    if (manager_->PcLatency() > 0) parts << Q(Base::Lang::TrFormat("PC 인터넷 {0}ms", manager_->PcLatency()));
    else parts << Tr("PC 인터넷 지연 없음");
  }
  statusText_->SetFullText(parts.join(Separator));
  statusText_->SetTone(Ui::SubTone);
}

void PcManageDialog::RenderState() {
  const auto problem = manager_->Problem();
  const bool due = problem && *problem != Rules::NeedsExtraPermission;
  pagesGrid_->setVisible(!due);
  problemBox_->setVisible(due);
  auto* dot = static_cast<CardFrame*>(dot_);
  dot->fill = dot->border = problem ? Ui::DangerTone : manager_->InfoReply() ? Ui::OkTone : Ui::MutedTone;
  auto* dh = dotHost_->layout();
  QWidget* badge = nullptr;
  if (!problem && manager_->InfoReply() && StateMark::Enabled()) badge = StateMark::Badge(0, 13);
  for (int i = dh->count() - 1; i >= 0; --i) {
    auto* w = dh->itemAt(i)->widget();
    if (w && w != dot_) {
      dh->removeWidget(w);
      w->deleteLater();
    }
  }
  dot_->setVisible(!badge);
  if (badge) dh->addWidget(badge);
  dot_->update();

  Clear(problemPanel_);
  if (!due) return;
  auto* pl = static_cast<QVBoxLayout*>(problemPanel_->layout());
  pl->addWidget(Ui::IconText(ProblemGlyph, 34, Ui::DangerTone), 0, Qt::AlignHCenter);
  auto* message = Ui::Text(ProblemText(problem), 15, std::nullopt, std::nullopt, true);
  message->setAlignment(Qt::AlignCenter);
  pl->addWidget(message);
  if (manager_->Reconnecting() || manager_->Busy()) {
    auto* state = Ui::Text(manager_->Reconnecting() ? Tr("곧 다시 연결합니다…") : Tr("연결하는 중…"), 12.5, Ui::MutedTone);
    state->setAlignment(Qt::AlignCenter);
    pl->addWidget(state, 0, Qt::AlignHCenter);
  }
  auto* buttons = new QWidget;
  auto* bh = new QHBoxLayout(buttons);
  bh->setContentsMargins(0, 6, 0, 0);
  bh->setSpacing(8);
  auto* retry = Ui::Button(Tr("다시 시도"), true, RestartGlyph);
  QObject::connect(retry, &QPushButton::clicked, retry, [this] { Retry(); });
  bh->addWidget(retry);
  if (auto host = FindWakeHost()) {
    auto* wake = Ui::Button(Tr("PC 깨우기"), false, PowerGlyph);
    QObject::connect(wake, &QPushButton::clicked, wake, [this, h = *host] {
      if (services_.WakeHost) services_.WakeHost(h);
    });
    bh->addWidget(wake);
  }
  pl->addWidget(buttons, 0, Qt::AlignHCenter);
}

void PcManageDialog::Retry() {
  if (manager_->Busy()) return;
  statusText_->SetFullText(Tr("연결하는 중…"));
  statusText_->SetTone(Ui::MutedTone);
  manager_->Retry();
  RenderState();
  RenderOverview();
}

std::vector<Hosts::Host> PcManageDialog::HostsOfThisPc() const {
  std::vector<Hosts::Host> out;
  if (!services_.SavedHosts) return out;
  for (const auto& h : services_.SavedHosts()) {
    if (!h.SourceHostId.empty()) continue;
    if (h.GetOptionText(Hosts::Host::LinkedRouteKey) == std::optional<std::string>(manager_->Peer().Id)) out.push_back(h);
  }
  return out;
}

std::optional<Hosts::Host> PcManageDialog::FindWakeHost() const {
  for (const auto& h : HostsOfThisPc())
    if (!h.WakeMac.empty()) return h;
  return std::nullopt;
}

void PcManageDialog::RenderNotices() {
  const bool connected = Connected();
  const auto info = manager_->InfoReply();
  const auto live = manager_->LiveReply();
  const bool permitted = info && info->value(PcManager::Key::Permitted, false);
  const bool locked = live && live->value(PcManager::Key::Locked, false);
  std::optional<Hosts::Host> offeredHost;
  for (const auto& h : HostsOfThisPc())
    if (!offeredHost || h.WakeMac.size() > offeredHost->WakeMac.size()) offeredHost = h;
  std::string mac;
  if (connected && offeredHost && offeredHost->WakeMac.empty()) {
    auto it = info->find(PcManager::Key::Macs);
    if (it != info->end() && it->is_array() && !it->empty() && (*it)[0].is_string()) mac = (*it)[0].get<std::string>();
  }
  const std::string key = std::string(connected ? "1" : "0") + KeySeparator + (permitted ? "1" : "0") + KeySeparator +
                          (locked ? "1" : "0") + KeySeparator + mac;
  if (noticesKey_ == key) return;
  noticesKey_ = key;
  Clear(noticesRow_);
  auto* row = noticesRow_->layout();
  int count = 0;
  if (connected && !permitted) {
    row->addWidget(NoticeRow(WarningGlyph, Ui::WarningTone, ProblemText(std::string(Rules::NeedsExtraPermission)), nullptr));
    ++count;
  }
  if (locked) {
    row->addWidget(NoticeRow(LockGlyph, Ui::WarningTone, Tr("PC 화면이 잠겨 있습니다."), nullptr));
    ++count;
  }
  if (!mac.empty() && offeredHost && !HintDismissed) {
    auto* save = Ui::Button(Tr("저장"), true);
    auto holder = std::make_shared<QPointer<QWidget>>();
    auto leave = [this, holder] {
      if (!*holder) return;
      QWidget* card = holder->data();
      noticesRow_->layout()->removeWidget(card);
      card->deleteLater();
      holder->clear();
    };
    QWidget* c = NoticeCard(PowerGlyph, Ui::AccentTone, Tr("원격으로 켜기"),
                            Q(Base::Lang::TrFormat("이 PC의 MAC 주소 {0}을(를) '{1}'에 저장하면 꺼진 PC를 깨울 수 있습니다.", mac,
                                                   offeredHost->Title())),
                            save, [this, leave] {
                              HintDismissed = true;
                              leave();
                              noticesRow_->setVisible(noticesRow_->layout()->count() > 0);
                            });
    *holder = c;
    QObject::connect(save, &QPushButton::clicked, save, [this, leave, host = *offeredHost, mac] {
      Hosts::Host copy = host;
      copy.WakeMac = mac;
      if (services_.PutHost) services_.PutHost(copy);
      Toast(Q(Base::Lang::TrFormat("'{0}'에 MAC 주소를 저장했습니다.", host.Title())), OkGlyph);
      leave();
    });
    row->addWidget(c);
    ++count;
  }
  noticesRow_->setVisible(count > 0);
  FitBoxes();
}

void PcManageDialog::HeaderButtons(bool connected, bool enabled) {
  Clear(headerActions_);
  if (!connected) return;
  auto* h = headerActions_->layout();
  struct B {
    const char* kind;
    QString glyph;
  };
  for (const B& b : {B{Rules::Lock, LockGlyph}, B{Rules::Restart, RestartGlyph}, B{Rules::ShutDown, PowerGlyph}}) {
    auto* button = Ui::Button(Q(Companion::PowerActions::Label(b.kind)), false, b.glyph);
    Ui::Classed(button);
    button->setEnabled(enabled);
    if (std::string(b.kind) == Rules::ShutDown) button->setProperty(Ui::StyleClasses::Danger, true);
    QObject::connect(button, &QPushButton::clicked, button, [this, kind = std::string(b.kind)] { Power(kind, 0, std::nullopt); });
    h->addWidget(button);
  }
}

void PcManageDialog::Power(const std::string& kind, int delaySeconds, std::optional<QDateTime> clockTime) {
  const QString label = Q(Companion::PowerActions::Label(kind));
  int delay = delaySeconds;
  if (clockTime && delay > 0) delay = int(Text::SecondsUntil(Sys::UnixMs(), clockTime->toMSecsSinceEpoch()));
  QString action;
  if (delay <= 0) action = label;
  else if (clockTime) action = Q(Base::Lang::TrFormat("{0}에 {1}", TimeText(*clockTime).toStdString(), label.toStdString()));
  else action = DelayText(delay / 60) + Separator + label;
  if (Companion::PowerActions::AsksFirst(kind) || delay > 0) {
    const QString title = Q(Base::Lang::TrFormat("{0}: {1}", manager_->PcName(), action.toStdString()));
    const QString message = kind == Rules::SignOut ? Tr("저장하지 않은 작업은 잃을 수 있습니다. 로그아웃할까요?")
                                                   : Tr("저장하지 않은 작업은 잃을 수 있습니다. 계속할까요?");
    if (!Ask(title, message, label, true)) return;
  }
  Json body{{Companion::PowerActions::KindKey, kind}};
  if (delay > 0) body[Companion::PowerActions::DelayKey] = delay;
  Send(body, action);
}

void PcManageDialog::Send(const Json& body, const QString& label) {
  manager_->Run([this, alive = alive_, body, label] {
    auto outcome = manager_->SendPower(body);
    if (!outcome.sent) return;
    QMetaObject::invokeMethod(qApp, [this, alive, outcome, label] {
      if (!*alive) return;
      if (outcome.problem)
        Toast(Q(Base::Lang::TrFormat("{0}: 실패 - {1}", label.toStdString(), ProblemText(outcome.problem).toStdString())),
              WarningGlyph);
      else
        Toast(Q(Base::Lang::TrFormat("{0}: 요청을 보냈습니다", label.toStdString())), OkGlyph);
    }, Qt::QueuedConnection);
  });
}


}  // namespace Pylonar::UI
