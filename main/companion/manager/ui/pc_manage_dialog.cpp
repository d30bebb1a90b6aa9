#include "main/companion/manager/ui/pc_manage_dialog.h"

#include <algorithm>

#include <future>

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QSlider>
#include <QTimeEdit>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/activity/transfers.h"
#include "main/base/lang.h"
#include "main/companion/manager/pc_manage_text.h"
#include "main/companion/manager/power_actions.h"
#include "main/companion/manager/ui/pc_spark.h"
#include "main/ui/kit/controls.h"
#include "main/ui/kit/look.h"
#include "main/ui/kit/modal.h"
#include "main/ui/kit/segment.h"
#include "main/ui/kit/ui.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::UI {

namespace {

using Companion::PcManager;
namespace Rules = Companion::PcManageRules;
namespace Text = Companion::PcManageText;

const QString ManagerGlyph = QString(QChar(0x2699));
const QString WarningGlyph = QString(QChar(0x26A0));
const QString LockGlyph = QString(QChar(0x26B7));
const QString PowerGlyph = QString(QChar(0x26A1));
const QString RestartGlyph = QString(QChar(0x21BB));
const QString ProblemGlyph = QString(QChar(0x26A0));
const QString CloseGlyph = QString(QChar(0x2715));
const QString OkGlyph = QString(QChar(0x2713));
constexpr const char* Separator = " \u00B7 ";
constexpr const char* KeySeparator = "|";
constexpr int PageBoxHeight = 470;
constexpr int ProblemBoxHeight = 516;
constexpr int LeastBoxHeight = 240;

QString Q(const std::string& s) { return QString::fromStdString(s); }

void Clear(QWidget* panel) {
  auto* layout = panel->layout();
  while (auto* item = layout->takeAt(0)) {
    if (auto* w = item->widget()) {
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
}

QVBoxLayout* Column(QWidget* w, int spacing) {
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(spacing);
  return v;
}

// A bordered box in a tone at two alphas.
CardFrame* ToneBox(Tone tone, uint8_t fillAlpha, uint8_t borderAlpha, double radius) {
  auto* box = new CardFrame(radius);
  box->fill = tone.WithAlpha(fillAlpha);
  box->border = tone.WithAlpha(borderAlpha);
  return box;
}

// The bordered box of the pages and of the problem panel.
QWidget* PanelBox(int height) {
  auto* box = new CardFrame(14);
  box->fill = Ui::BandTone;
  box->border = Ui::LineTone;
  box->setFixedHeight(height);
  return box;
}

QWidget* NoticeRow(const QString& glyph, Tone tone, const QString& text, QWidget* button) {
  auto* box = ToneBox(tone, 25, 89, 10);
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(12, 9, 12, 9);
  h->setSpacing(10);
  h->addWidget(Ui::IconText(glyph, 15, tone), 0, Qt::AlignTop);
  h->addWidget(Ui::Text(text, 12.5, std::nullopt, std::nullopt, true), 1, Qt::AlignVCenter);
  if (button) h->addWidget(button, 0, Qt::AlignVCenter);
  return box;
}

QWidget* NoticeCard(const QString& glyph, Tone tone, const QString& title, const QString& text, QWidget* button,
                    std::function<void()> close) {
  auto* box = ToneBox(tone, 20, 76, 12);
  auto* h = new QHBoxLayout(box);
  h->setContentsMargins(12, 10, 12, 10);
  h->setSpacing(12);
  auto* badge = ToneBox(tone, 40, 40, 15);
  badge->setFixedSize(30, 30);
  auto* bl = new QVBoxLayout(badge);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->addWidget(Ui::IconText(glyph, 14, tone), 0, Qt::AlignCenter);
  h->addWidget(badge, 0, Qt::AlignVCenter);
  auto* middle = new QWidget;
  auto* mv = Column(middle, 2);
  mv->addWidget(Ui::Text(title, 13, std::nullopt, 600));
  mv->addWidget(Ui::Text(text, 12, Ui::MutedTone, std::nullopt, true));
  h->addWidget(middle, 1, Qt::AlignVCenter);
  if (button) h->addWidget(button, 0, Qt::AlignVCenter);
  if (close) {
    auto* x = Ui::GlyphButton(CloseGlyph, Tr("닫기"), 11);
    QObject::connect(x, &QToolButton::clicked, x, [close] { close(); });
    h->addWidget(x, 0, Qt::AlignVCenter);
  }
  return box;
}

QString TimeText(const QDateTime& time) { return time.toString("HH:mm"); }

QString DelayText(int minutes) {
  if (minutes < 60) return Q(Base::Lang::TrFormat("{0}분 후", minutes));
  if (minutes % 60 == 0) return Q(Base::Lang::TrFormat("{0}시간 후", minutes / 60));
  return Q(Base::Lang::TrFormat("{0}시간 {1}분 후", minutes / 60, minutes % 60));
}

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
  manager_ = std::make_unique<PcManager>(std::move(peer), std::move(name), std::move(opener));
  manager_->PostHook = [](std::function<void()> action) {
    QMetaObject::invokeMethod(qApp, std::move(action), Qt::QueuedConnection);
  };
  manager_->OnRender = [this](PcManager::Render r) { OnRender(r); };
  Ask = [this](const QString& title, const QString& message, const QString& confirm, bool danger) {
    return Dialogs::Ask(frame_, title, message, confirm, danger);
  };
  AskTime = [this]() -> std::optional<QDateTime> {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(Sys::UnixMs());
    Modal ask(frame_, Tr("시각 정하기"), Tr("그 PC가 이 시각에 동작합니다"), QString(QChar(0x231A)), std::nullopt, 360);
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
  keep_.reset();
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

QWidget* PcManageDialog::Placeholder(const QString& loading) {
  const bool problem = manager_->Problem().has_value();
  return Ui::Text(problem ? Tr("지금은 볼 수 없습니다") : loading, 12.5, Ui::MutedTone);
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
  keep_ = std::make_unique<QWidget>();
  processSearch_ = Ui::Input("", Tr("프로그램 이름 검색"));
  processSearch_->setMinimumWidth(160);
  processSort_ = new QComboBox;
  processSort_->setMinimumWidth(110);
  processSort_->addItems({"CPU", Tr("메모리"), "GPU", Tr("이름")});
  processList_ = new QWidget;
  Column(processList_, 2)->setAlignment(Qt::AlignTop);
  QObject::connect(processSort_, &QComboBox::currentIndexChanged, processSort_, [this](int index) {
    manager_->ProcessSort = index;
    manager_->NextProcessesAt = 0;
  });
  Ui::WatchText(processSearch_, [this](const QString& text) {
    manager_->SetProcessQuery(text.toStdString(), ProcessFilter);
    manager_->NextProcessesAt = 0;
  });
  manager_->SetProcessQuery("", false);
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

// ---- the pages ----

namespace Pylonar::UI {

namespace {

const QString CpuGlyph = QString(QChar(0x2318));
const QString MemGlyph = QString(QChar(0x25A4));
const QString NetGlyph = QString(QChar(0x21C5));
const QString TimerGlyph = QString(QChar(0x231A));
const QString SystemGlyph = QString(QChar(0x25A3));
const QString DiskGlyph = QString(QChar(0x26C1));
const QString SleepGlyph = QString(QChar(0x263E));
const QString HibernateGlyph = QString(QChar(0x2744));
const QString SignOutGlyph = QString(QChar(0x21E5));
const QString PlayGlyph = QString(QChar(0x25B6));
const QString StopGlyph = QString(QChar(0x25A0));
const QString PinGlyph = QString(QChar(0x2715));
const QString AddGlyph = QString(QChar(0x271A));
const QString ListGlyph = QString(QChar(0x2630));
const QString SpeakerGlyph = QString(QChar(0x266B));
const QString CameraGlyph = QString(QChar(0x25C9));
constexpr const char* MasterTarget = "output";
constexpr const char* MicrophoneTarget = "input";
constexpr const char* SessionKey = "key";
constexpr const char* VirtualPrefix = "pylonar";
constexpr int ShotSide = 1920;


std::string TextAt(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return {};
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
bool FlagAt(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return false;
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

QWidget* Muted(const QString& text) { return Ui::Text(text, 12.5, Ui::MutedTone, std::nullopt, true); }

QWidget* SectionTitle(const QString& text, bool first) {
  auto* t = Ui::Text(text, 12.5, Ui::MutedTone, 600);
  t->setContentsMargins(0, first ? 0 : 10, 0, 2);
  return t;
}

Tone LevelTone(double percent) {
  switch (Text::UsageLevel(percent)) {
    case Text::Level::Danger: return Ui::DangerTone;
    case Text::Level::Warning: return Ui::WarningTone;
    default: return Ui::HighlightTone;
  }
}

// A rounded track with the used part in the level's colour.
class UsageBar : public QWidget {
 public:
  UsageBar(double percent, int height) : percent_(std::clamp(percent, 0.0, 100.0)) { setFixedHeight(height); }
  Tone Fill() const { return LevelTone(percent_); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = height() / 2.0;
    p.setPen(Qt::NoPen);
    p.setBrush(Ui::LineTone.Color());
    p.drawRoundedRect(rect(), r, r);
    const double w = width() * std::max(0.001, percent_) / (std::max(0.001, percent_) + std::max(0.001, 100 - percent_));
    p.setBrush(Fill().Color());
    p.drawRoundedRect(QRectF(0, 0, w, height()), r, r);
  }

 private:
  double percent_;
};

// A monitor's picture: the screen box in its aspect, its number, a neck and a foot.
class MonitorThumb : public QWidget {
 public:
  MonitorThumb(int number, double w, double h, bool primary, bool covered)
      : number_(number), primary_(primary), covered_(covered), box_(Text::MonitorBox(w, h)) {
    setFixedSize(92, 56 + 12);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = 6 * Look::CornerScale();
    QRectF box((width() - box_.first) / 2, (56 - box_.second) / 2, box_.first, box_.second);
    QColor accent = Ui::AccentTone.Color();
    if (covered_) {
      p.setBrush(QColor(0x10, 0x10, 0x12));
    } else {
      QLinearGradient g(box.topLeft(), box.bottomRight());
      QColor a = accent, b = accent;
      a.setAlpha(90);
      b.setAlpha(35);
      g.setColorAt(0, a);
      g.setColorAt(1, b);
      p.setBrush(g);
    }
    QColor edge = primary_ ? accent : Ui::MutedTone.WithAlpha(153).Color();
    p.setPen(QPen(edge, 2));
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), r, r);
    p.setPen(covered_ ? Ui::FaintTone.Color() : Ui::SubTone.Color());
    p.setFont(Ui::FontOf(18, 700));
    p.drawText(box, Qt::AlignCenter, QString::number(number_));
    const QColor stand = Ui::MutedTone.WithAlpha(120).Color();
    p.setPen(Qt::NoPen);
    p.setBrush(stand);
    p.drawRect(QRectF(width() / 2.0 - 2, 56, 4, 6));
    p.drawRoundedRect(QRectF(width() / 2.0 - 13, 62, 26, 3), 2, 2);
  }

 private:
  int number_;
  bool primary_, covered_;
  std::pair<double, double> box_;
};

// A button whose look is its content (the power tiles and the delay chips).
class BoxButton : public QAbstractButton {
 public:
  BoxButton() { setCursor(Qt::PointingHandCursor); }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(40, 30); }

 protected:
  void paintEvent(QPaintEvent*) override {}
};

QWidget* Row(std::initializer_list<std::pair<QWidget*, int>> parts, int spacing) {
  auto* w = new QWidget;
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(spacing);
  for (auto [part, stretch] : parts)
    if (part) h->addWidget(part, stretch, Qt::AlignVCenter);
  return w;
}

QWidget* Grid(const std::vector<QWidget*>& cells, int columns, int spacing) {
  auto* w = new QWidget;
  auto* g = new QGridLayout(w);
  g->setContentsMargins(0, 0, 0, 0);
  g->setSpacing(spacing);
  for (int i = 0; i < int(cells.size()); ++i) g->addWidget(cells[size_t(i)], i / columns, i % columns);
  for (int c = 0; c < columns; ++c) g->setColumnStretch(c, 1);
  return w;
}

}  // namespace

Tone PcManageDialog::NameColour(const QString& name) {
  static const Tone palette[6] = {Ui::AccentTone, MemTone, GpuTone, NetTone, Tone::Fixed(0xFFD9609Bu),
                                  Tone::Fixed(0xFF8A7CF0u)};
  return palette[Text::NameColourSlot(name.toStdU16String())];
}

bool PcManageDialog::Permitted() const {
  auto info = manager_->InfoReply();
  return info && info->value(PcManager::Key::Permitted, false);
}

void PcManageDialog::PostUi(std::function<void()> action) {
  QMetaObject::invokeMethod(qApp, [alive = alive_, action = std::move(action)] {
    if (*alive) action();
  }, Qt::QueuedConnection);
}

void PcManageDialog::Job(std::function<void()> work) { manager_->Run(std::move(work)); }

bool PcManageDialog::AskFromWorker(const QString& title, const QString& message, const QString& confirm, bool danger) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  PostUi([this, answer, title, message, confirm, danger] { answer->set_value(Ask(title, message, confirm, danger)); });
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready)
    if (manager_->Cancelled()) return false;
  return future.get();
}

QWidget* PcManageDialog::StatTile(const QString& glyph, Tone tone, const QString& label, const QString& value,
                                  const std::optional<QString>& sub, QWidget* spark) {
  auto* card = ToneBox(tone, 0, 56, 14);
  card->fill = Ui::CardTone;
  auto* v = Column(card, 4);
  v->setContentsMargins(14, 12, 14, 12);
  auto* badge = ToneBox(tone, 40, 40, 8);
  badge->setFixedSize(26, 26);
  Column(badge, 0)->addWidget(Ui::IconText(glyph, 13, tone), 0, Qt::AlignCenter);
  v->addWidget(Row({{badge, 0}, {Ui::Text(label, 12.5, Ui::MutedTone, 600), 1}}, 8));
  auto* big = Ui::Text(value, 22, std::nullopt, 700);
  big->setContentsMargins(0, 4, 0, 0);
  v->addWidget(big);
  spark->setFixedHeight(38);
  spark->setContentsMargins(0, 2, 0, 2);
  v->addWidget(spark);
  v->addWidget(Ui::Text(sub.value_or(" "), 11.5, Ui::MutedTone));
  return card;
}

void PcManageDialog::RenderOverview() {
  Clear(overviewPanel_);
  auto* v = static_cast<QVBoxLayout*>(overviewPanel_->layout());
  if (manager_->Problem()) return v->addWidget(Muted(Tr("지금은 볼 수 없습니다")));
  const auto live = manager_->LiveReply();
  const auto over = manager_->OverviewReply();
  if (!live && !over) return v->addWidget(Muted(Tr("불러오는 중…")));
  const Json l = live.value_or(Json::object()), o = over.value_or(Json::object());
  auto& trend = manager_->Trend();
  auto spark = [&](auto select, Tone tone) {
    auto* s = new PcSpark;
    s->Series = trend.Series(select);
    s->Color = tone.Color();
    return s;
  };
  auto degrees = [](double t) { return Q(Base::Lang::Format("{0:0}\u00B0C", {t})); };
  std::vector<QWidget*> tiles;
  auto cpuTemp = NumberIn(l, "temperature");
  tiles.push_back(StatTile(CpuGlyph, CpuTone(), "CPU", Q(Text::PercentText(NumberIn(l, "cpu"))),
                           cpuTemp ? std::optional<QString>(degrees(*cpuTemp)) : std::nullopt,
                           spark([](const Companion::TrendPoint& p) { return p.Cpu; }, CpuTone())));
  const double total = NumberIn(l, "memory_total").value_or(0), used = NumberIn(l, "memory_used").value_or(0);
  tiles.push_back(StatTile(MemGlyph, MemTone, Tr("메모리"),
                           Q(total >= 1 ? Text::PercentText(used * 100 / total) : Text::Placeholder),
                           total >= 1 ? std::optional<QString>(Q(Text::GbText(used) + Text::Separator + Text::GbText(total)))
                                      : std::nullopt,
                           spark([](const Companion::TrendPoint& p) { return p.Mem; }, MemTone)));
  QStringList gpuFacts;
  if (auto t = NumberIn(l, "gpu_temperature")) gpuFacts << degrees(*t);
  if (auto b = NumberIn(l, "gpu_bytes"); b && *b > 0) gpuFacts << Q(Text::GbText(*b));
  tiles.push_back(StatTile(ManagerGlyph, GpuTone, "GPU", Q(Text::PercentText(NumberIn(l, "gpu"))),
                           gpuFacts.isEmpty() ? std::nullopt : std::optional<QString>(gpuFacts.join(Text::Separator)),
                           spark([](const Companion::TrendPoint& p) { return p.Gpu; }, GpuTone)));
  auto* net = new PcSpark;
  net->Series = trend.Series([](const Companion::TrendPoint& p) { return std::optional<double>(double(p.NetIn)); });
  net->Series2 = trend.Series([](const Companion::TrendPoint& p) { return std::optional<double>(double(p.NetOut)); });
  net->FullScale = Companion::PcTrend::NetFullScale(net->Series, *net->Series2);
  net->Color = NetTone.Color();
  net->Color2 = Ui::MutedTone.Color();
  tiles.push_back(StatTile(NetGlyph, NetTone, Tr("네트워크"),
                           live ? Q("\u2193 " + Text::RateText(NumberIn(l, "received").value_or(0))) : Q(Text::Placeholder),
                           live ? std::optional<QString>(Q("\u2191 " + Text::RateText(NumberIn(l, "sent").value_or(0))))
                                : std::nullopt,
                           net));
  v->addWidget(Grid(tiles, 4, 10));

  if (auto drives = o.find("drives"); drives != o.end() && drives->is_array() && !drives->empty()) {
    v->addWidget(SectionTitle(Tr("디스크"), false));
    for (const auto& d : *drives) {
      const int64_t t = LongAt(d, "total"), f = LongAt(d, "free");
      const double usedPercent = t < 1 ? 0 : double(t - f) * 100 / double(t);
      auto* name = Row({{Ui::IconText(DiskGlyph, 15, Ui::MutedTone), 0}, {Ui::Text(Q(TextAt(d, "name")), 13, std::nullopt, 600), 1}}, 8);
      name->setFixedWidth(120);
      auto* figures = new QWidget;
      figures->setFixedWidth(190);
      auto* fv = Column(figures, 0);
      fv->setContentsMargins(14, 0, 0, 0);
      auto* top = Ui::Text(Q(Base::Lang::Format("{0:0}%", {usedPercent}) + Text::Separator +
                              Base::Lang::TrFormat("{0} 남음", Activity::Transfers::FormatBytes(f))),
                           12.5, std::nullopt, 600);
      top->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      auto* bottom = Ui::Text(Q(Activity::Transfers::FormatBytes(t)), 11, Ui::MutedTone);
      bottom->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      fv->addWidget(top);
      fv->addWidget(bottom);
      auto* row = Row({{name, 0}, {new UsageBar(usedPercent, 8), 1}, {figures, 0}}, 0);
      row->setContentsMargins(0, 6, 0, 0);
      v->addWidget(row);
    }
  }

  struct Fact {
    QString glyph, label, value;
  };
  std::vector<Fact> facts;
  if (int64_t up = LongAt(o, "uptime"); up > 0) facts.push_back({TimerGlyph, Tr("켜져 있던 시간"), Q(Text::DurationText(up))});
  if (auto os = TextAt(o, "os"); !os.empty()) facts.push_back({SystemGlyph, Tr("운영 체제"), Q(os)});
  if (auto n = o.find("network"); n != o.end() && n->is_object()) {
    const bool wireless = TextAt(*n, "kind") == "wireless";
    QString value = wireless ? QString("Wi-Fi") : Tr("유선");
    if (int64_t speed = LongAt(*n, "speed"); speed >= 1) value += Text::Separator + Q(Text::RateText(double(speed)));
    facts.push_back({NetGlyph, Tr("네트워크"), value});
  }
  if (auto cpu = TextAt(o, "cpu"); !cpu.empty()) facts.push_back({CpuGlyph, Tr("프로세서"), Q(Text::ShortCpuName(cpu))});
  if (!facts.empty()) {
    v->addWidget(SectionTitle(Tr("시스템"), false));
    std::vector<QWidget*> cells;
    for (const auto& f : facts) {
      auto* badge = ToneBox(Ui::AccentTone, 30, 30, 10);
      badge->setFixedSize(30, 30);
      Column(badge, 0)->addWidget(Ui::IconText(f.glyph, 14, Ui::AccentTone), 0, Qt::AlignCenter);
      auto* col = new QWidget;
      auto* cv = Column(col, 1);
      cv->addWidget(Ui::Text(f.label, 11.5, Ui::MutedTone));
      auto* value = Ui::Text(f.value, 13, std::nullopt, 600);
      value->setToolTip(f.value);
      cv->addWidget(value);
      auto* cell = Row({{badge, 0}, {col, 1}}, 10);
      cell->setContentsMargins(0, 4, 10, 4);
      cells.push_back(cell);
    }
    auto* card = new CardFrame(14);
    card->fill = Ui::CardTone;
    card->border = Ui::LineTone;
    auto* cl = Column(card, 0);
    cl->setContentsMargins(14, 10, 4, 10);
    cl->addWidget(Grid(cells, 2, 0));
    v->addWidget(card);
  }
}

QWidget* PcManageDialog::ActionTile(const std::string& kind, const QString& glyph, Tone tone, bool enabled) {
  const bool selected = ChosenAction == kind;
  auto* button = new BoxButton;
  button->setFixedHeight(92);
  button->setEnabled(enabled);
  button->setToolTip(Q(Companion::PowerActions::Label(kind)));
  auto* frame = ToneBox(tone, selected ? 40 : 12, selected ? 255 : 71, 14);
  frame->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* fv = Column(frame, 8);
  fv->setAlignment(Qt::AlignCenter);
  auto* badge = ToneBox(tone, selected ? 71 : 40, selected ? 71 : 40, 20);
  badge->setFixedSize(40, 40);
  Column(badge, 0)->addWidget(Ui::IconText(glyph, 18, tone), 0, Qt::AlignCenter);
  fv->addWidget(badge, 0, Qt::AlignHCenter);
  fv->addWidget(Ui::Text(Q(Companion::PowerActions::Label(kind)), 13, selected ? std::optional<Tone>(tone) : std::nullopt, 600),
                0, Qt::AlignHCenter);
  auto* bl = Column(button, 0);
  bl->addWidget(frame);
  QObject::connect(button, &QAbstractButton::clicked, button, [this, kind, selected] {
    ChosenAction = selected ? std::nullopt : std::optional<std::string>(kind);
    RenderPower();
  });
  button->setProperty("powerKind", Q(kind));
  return button;
}

QWidget* PcManageDialog::ChoiceChip(const QString& text, bool selected, bool enabled, std::function<void()> action) {
  auto* button = new BoxButton;
  button->setFixedHeight(34);
  button->setEnabled(enabled);
  button->setCheckable(true);
  button->setChecked(selected);
  auto* frame = new CardFrame(10);
  frame->fill = selected ? Ui::HighlightTone.WithAlpha(45) : Ui::CardTone;
  frame->border = selected ? Ui::AccentTone.WithAlpha(153) : Ui::LineTone;
  frame->setAttribute(Qt::WA_TransparentForMouseEvents);
  Column(frame, 0)->addWidget(Ui::Text(text, 12.5, selected ? Ui::AccentTone : Ui::MutedTone, 600), 0, Qt::AlignCenter);
  Column(button, 0)->addWidget(frame);
  button->setText(QString());
  button->setAccessibleName(text);
  QObject::connect(button, &QAbstractButton::clicked, button, [this, action] {
    action();
    RenderPower();
  });
  return button;
}

void PcManageDialog::RenderPower() {
  Clear(powerPanel_);
  const bool connected = Connected();
  const bool permitted = connected && Permitted();
  HeaderButtons(connected, permitted);
  auto* v = static_cast<QVBoxLayout*>(powerPanel_->layout());
  if (!connected) return v->addWidget(Muted(manager_->Problem() ? Tr("지금은 볼 수 없습니다") : Tr("불러오는 중…")));
  const auto info = manager_->InfoReply();
  const auto live = manager_->LiveReply();
  if (live) {
    auto pending = live->find(PcManager::Key::Pending);
    if (pending != live->end() && pending->is_object() && LongAt(*pending, "due") > 0) {
      const QDateTime due = QDateTime::fromMSecsSinceEpoch(LongAt(*pending, "due"));
      auto* cancel = Ui::Button(Tr("취소"), false);
      cancel->setEnabled(permitted);
      QObject::connect(cancel, &QPushButton::clicked, cancel, [this] {
        Send(Json{{Companion::PowerActions::CancelKey, true}}, Tr("예약 취소"));
      });
      v->addWidget(NoticeRow(PowerGlyph, Ui::AccentTone,
                             Q(Base::Lang::TrFormat("{0}에 {1} 예약됨", TimeText(due).toStdString(),
                                                     Companion::PowerActions::Label(TextAt(*pending, "action")))),
                             cancel));
    }
  }
  v->addWidget(SectionTitle(Tr("동작"), v->count() == 0));
  const bool hibernate = info->value("hibernate", false);
  if (ChosenAction == std::optional<std::string>(Rules::Hibernate) && !hibernate) ChosenAction.reset();
  std::vector<QWidget*> tiles{ActionTile(Rules::Lock, LockGlyph, Ui::AccentTone, permitted),
                              ActionTile(Rules::Sleep, SleepGlyph, Ui::AccentTone, permitted)};
  if (hibernate) tiles.push_back(ActionTile(Rules::Hibernate, HibernateGlyph, Ui::AccentTone, permitted));
  tiles.push_back(ActionTile(Rules::SignOut, SignOutGlyph, Ui::WarningTone, permitted));
  tiles.push_back(ActionTile(Rules::Restart, RestartGlyph, Ui::WarningTone, permitted));
  tiles.push_back(ActionTile(Rules::ShutDown, PowerGlyph, Ui::DangerTone, permitted));
  v->addWidget(Grid(tiles, 3, 10));

  const bool delayable = ChosenAction && Rules::IsSystemName(*ChosenAction);
  if (!delayable) {
    DelayMinutes = 0;
    ClockTime.reset();
  }
  v->addWidget(SectionTitle(Tr("언제"), false));
  std::vector<QWidget*> chips{ChoiceChip(Tr("지금"), DelayMinutes == 0, permitted, [this] {
    DelayMinutes = 0;
    ClockTime.reset();
  })};
  for (int preset : DelayPresets)
    chips.push_back(ChoiceChip(DelayText(preset), DelayMinutes == preset && !ClockTime && !CustomDelay, permitted && delayable,
                               [this, preset] {
                                 DelayMinutes = preset;
                                 ClockTime.reset();
                                 CustomDelay = false;
                               }));
  const bool custom = DelayMinutes > 0 && (CustomDelay || ClockTime);
  chips.push_back(ChoiceChip(custom ? (ClockTime ? TimeText(*ClockTime) : DelayText(DelayMinutes)) : Tr("직접 정하기"), custom,
                             permitted && delayable, [this] {
                               auto at = AskTime ? AskTime() : std::nullopt;
                               if (!at) return;
                               DelayMinutes = int(Text::SecondsUntil(Sys::UnixMs(), at->toMSecsSinceEpoch()) / 60);
                               ClockTime = *at;
                               CustomDelay = true;
                             }));
  v->addWidget(Grid(chips, 6, 6));
  if (ChosenAction && !delayable) v->addWidget(Ui::Text(Tr("이 동작은 바로 실행됩니다."), 12, Ui::MutedTone));
  QString runText = Tr("시작");
  QString glyph;
  if (ChosenAction) {
    const QString label = Q(Companion::PowerActions::Label(*ChosenAction));
    glyph = DelayMinutes > 0 ? TimerGlyph : PowerGlyph;
    if (DelayMinutes == 0) runText = label;
    else if (ClockTime) runText = Q(Base::Lang::TrFormat("{0}에 {1}", TimeText(*ClockTime).toStdString(), label.toStdString()));
    else runText = DelayText(DelayMinutes) + Separator + label;
  }
  auto* run = Ui::Button(runText, true, glyph);
  run->setObjectName("powerRun");
  run->setMinimumWidth(140);
  run->setEnabled(permitted && ChosenAction);
  run->setProperty(Ui::StyleClasses::Danger,
                   ChosenAction && (Companion::PowerActions::AsksFirst(*ChosenAction) || DelayMinutes > 0));
  QObject::connect(run, &QPushButton::clicked, run, [this] {
    if (ChosenAction) Power(*ChosenAction, DelayMinutes * 60, ClockTime);
  });
  auto* runRow = Row({{new QWidget, 1}, {run, 0}}, 0);
  runRow->setContentsMargins(0, 14, 10, 0);
  v->addWidget(runRow);
}

void PcManageDialog::RenderPanels() {
  RenderApps();
  RenderSound();
  RenderMons();
}

void PcManageDialog::RenderApps() {
  for (QWidget* kept : {static_cast<QWidget*>(processSearch_), static_cast<QWidget*>(processSort_), processList_}) {
    kept->hide();
    kept->setParent(keep_.get());
  }
  Clear(appsPanel_);
  auto* v = static_cast<QVBoxLayout*>(appsPanel_->layout());
  const auto info = manager_->InfoReply();
  if (!info) return v->addWidget(Muted(manager_->Problem() ? Tr("지금은 볼 수 없습니다") : Tr("불러오는 중…")));
  if (!Has(info, PcManager::Req::Apps)) return v->addWidget(Muted(ProblemText(std::string(Rules::UnknownOperation))));
  const bool permitted = Permitted();
  const bool procs = manager_->ProcessesShown;
  std::vector<std::pair<QWidget*, int>> buttons;
  QWidget* right = nullptr;
  if (procs) {
    auto* apps = Ui::Button(Tr("앱"), false, ListGlyph);
    QObject::connect(apps, &QPushButton::clicked, apps, [this] {
      manager_->ProcessesShown = false;
      RenderApps();
    });
    right = apps;
  } else {
    auto* add = Ui::Button(Tr("추가"), false, AddGlyph);
    add->setEnabled(permitted);
    QObject::connect(add, &QPushButton::clicked, add, [this] { PickPin(); });
    auto* list = Ui::Button(Tr("프로세스"), false, ListGlyph);
    QObject::connect(list, &QPushButton::clicked, list, [this] {
      manager_->ProcessesShown = true;
      manager_->NextProcessesAt = 0;
      RenderApps();
    });
    right = Row({{add, 0}, {list, 0}}, 8);
  }
  auto* titles = new QWidget;
  auto* tv = Column(titles, 2);
  tv->addWidget(Ui::Text(procs ? Tr("프로세스") : Tr("앱"), 14, std::nullopt, 600));
  tv->addWidget(Ui::Text(procs ? Tr("실행 중인 프로그램을 이름별로 묶어 보여 줍니다") : Tr("그 PC의 목록에 둔 프로그램"), 12,
                         Ui::MutedTone));
  auto* header = Row({{titles, 1}, {right, 0}}, 8);
  header->setContentsMargins(0, 0, 0, 4);
  v->addWidget(header);
  if (procs) {
    auto* filter = new QCheckBox(Tr("시스템 프로세스도 보기"));
    filter->setChecked(ProcessFilter);
    QObject::connect(filter, &QCheckBox::toggled, filter, [this](bool on) {
      ProcessFilter = on;
      manager_->SetProcessQuery(processSearch_->text().toStdString(), on);
      manager_->NextProcessesAt = 0;
    });
    v->addWidget(Row({{processSearch_, 1}, {processSort_, 0}, {filter, 0}}, 8));
    processSearch_->show();
    processSort_->show();
    v->addWidget(processList_);
    processList_->show();
    RenderProcs();
    return;
  }
  if (auto problem = manager_->AppsProblem())
    v->addWidget(Ui::Text(ProblemText(problem), 12.5, Ui::WarningTone, std::nullopt, true));
  const auto list = manager_->AppList().value_or(Json::array());
  if (list.empty() && manager_->AppList()) v->addWidget(Muted(Tr("목록에 둔 프로그램이 없습니다.")));
  for (const auto& app : list) {
    const QString name = Q(TextAt(app, "name")).trimmed();
    const std::string id = TextAt(app, "id");
    const bool running = FlagAt(app, "running");
    const Tone colour = NameColour(name);
    auto* badge = new CardFrame(10);
    badge->setFixedSize(36, 36);
    QColor c = colour.Color();
    c.setAlphaF(0.18);
    badge->fill = Tone::Fixed(c.rgba());
    badge->border = badge->fill;
    Column(badge, 0)->addWidget(Ui::Text(name.isEmpty() ? QString("?") : name.left(1).toUpper(), 16, colour, 700), 0,
                                Qt::AlignCenter);
    auto* state = Row({{ToneBox(running ? Ui::AccentTone : Ui::FaintTone, 255, 255, 4), 0},
                       {Ui::Text(running ? Tr("실행 중") : Tr("실행 중이 아님"), 12, running ? Ui::AccentTone : Ui::MutedTone), 1}},
                      6);
    state->layout()->itemAt(0)->widget()->setFixedSize(7, 7);
    auto* middle = new QWidget;
    auto* mv = Column(middle, 3);
    mv->addWidget(Ui::Text(name, 13.5, std::nullopt, 600));
    mv->addWidget(state);
    QPushButton* main = running ? Ui::Button(Tr("끝내기"), false, StopGlyph) : Ui::Button(Tr("시작"), true, PlayGlyph);
    if (running) main->setProperty(Ui::StyleClasses::Danger, true);
    main->setEnabled(permitted);
    QObject::connect(main, &QPushButton::clicked, main, [this, running, id, name, exe = TextAt(app, "process")] {
      manager_->NextAppsAt = Sys::TickMs() + 2000;
      if (running) return End(exe, {}, false);
      Job([this, id, name] {
        if (manager_->Call(PcManager::Req::LaunchApp, Json{{"id", id}}))
          PostUi([this, name] { Toast(Q(Base::Lang::TrFormat("{0}을(를) 시작했습니다.", name.toStdString())), OkGlyph); });
      });
    });
    auto* remove = Ui::GlyphButton(PinGlyph, Tr("목록에서 빼기"), 12);
    remove->setEnabled(permitted);
    QObject::connect(remove, &QToolButton::clicked, remove, [this, id, name] {
      if (!Ask(Q(Base::Lang::TrFormat("{0}을(를) 목록에서 뺄까요?", name.toStdString())),
               Tr("그 PC의 프로그램은 그대로 남습니다."), Tr("목록에서 빼기"), false))
        return;
      Job([this, id] {
        manager_->Call(PcManager::Req::UnpinApp, Json{{"id", id}});
        manager_->NextAppsAt = 0;
      });
    });
    auto* card = new CardFrame(12);
    card->fill = Ui::CardTone;
    card->border = Ui::LineTone;
    auto* h = new QHBoxLayout(card);
    h->setContentsMargins(12, 10, 12, 10);
    h->setSpacing(0);
    h->addWidget(badge, 0, Qt::AlignVCenter);
    h->addSpacing(12);
    h->addWidget(middle, 1, Qt::AlignVCenter);
    h->addWidget(main, 0, Qt::AlignVCenter);
    h->addSpacing(4);
    h->addWidget(remove, 0, Qt::AlignVCenter);
    v->addWidget(card);
  }
}

void PcManageDialog::RenderProcs() {
  if (!processList_) return;
  Clear(processList_);
  auto* v = static_cast<QVBoxLayout*>(processList_->layout());
  const auto groups = manager_->ProcessGroups();
  if (!groups) return v->addWidget(Muted(Tr("불러오는 중…")));
  const bool permitted = Permitted();
  for (const auto& g : *groups) {
    const std::string name = TextAt(g, "name");
    const bool locked = FlagAt(g, "protected");
    std::vector<int32_t> pids;
    if (auto it = g.find("pids"); it != g.end() && it->is_array())
      for (const auto& p : *it)
        if (p.is_number_integer()) pids.push_back(p.get<int32_t>());
    QString shown = Q(Rules::TrimExe(name));
    if (pids.size() >= 2) shown += QString(" (%1)").arg(pids.size());
    auto* label = Ui::Text(shown, 13, locked ? std::optional<Tone>(Ui::FaintTone) : std::nullopt);
    std::string figures = Base::Lang::Format("{0:0.0}%", {NumberIn(g, "cpu").value_or(0)}) + Text::Separator +
                          Activity::Transfers::FormatBytes(LongAt(g, "memory"));
    if (double gpu = NumberIn(g, "gpu").value_or(0); gpu >= 1)
      figures += std::string(Text::Separator) + "GPU " + Base::Lang::Format("{0:0.0}%", {gpu});
    auto* numbers = Ui::Text(Q(figures), 12, Ui::MutedTone);
    numbers->setContentsMargins(8, 0, 8, 0);
    auto* end = Ui::Button(Tr("끝내기"), false);
    Ui::Classed(end);
    end->setEnabled(permitted && !locked);
    if (locked) end->setToolTip(Tr("보호된 시스템 프로그램은 끝낼 수 없습니다."));
    QObject::connect(end, &QPushButton::clicked, end, [this, name, pids, special = FlagAt(g, "fixed")] {
      End(name, pids, special);
      manager_->NextProcessesAt = 0;
    });
    auto* row = Row({{label, 1}, {numbers, 0}, {end, 0}}, 0);
    row->setContentsMargins(0, 1, 0, 1);
    v->addWidget(row);
  }
}

void PcManageDialog::End(const std::string& name, const std::vector<int32_t>& pids, bool special) {
  const std::string label = Rules::TrimExe(name);
  QString message = pids.size() < 2 ? Tr("저장하지 않은 작업은 잃을 수 있습니다.")
                                    : Q(Base::Lang::TrFormat("프로세스 {0}개를 끝냅니다. 저장하지 않은 작업은 잃을 수 있습니다.",
                                                              int(pids.size())));
  if (special) message += Separator + Tr("이 프로그램을 끝내면 그 PC와의 연결도 끊어집니다.");
  const QString title = Q(Base::Lang::TrFormat("{0}을(를) 끝낼까요?", label));
  if (!Ask(title, message, Tr("끝내기"), true)) return;
  Job([this, name, pids, label, title] {
    auto reply = manager_->Call(PcManager::Req::EndProcess, Json{{"name", name}, {"pids", pids}, {"force", false}});
    if (!reply) return;
    if (LongAt(*reply, "left") >= 1) {
      if (!AskFromWorker(title, Tr("아직 실행 중인 프로세스가 있습니다. 강제로 끝낼까요? 저장하지 않은 작업은 사라집니다."),
                         Tr("강제로 끝내기"), true))
        return;
      reply = manager_->Call(PcManager::Req::EndProcess, Json{{"name", name}, {"pids", pids}, {"force", true}});
      if (!reply) return;
    }
    const bool left = LongAt(*reply, "left") >= 1;
    PostUi([this, left, label] {
      Toast(left ? ProblemText(std::string(PcManager::NotEnded)) : Q(Base::Lang::TrFormat("{0}을(를) 끝냈습니다.", label)),
            left ? WarningGlyph : OkGlyph);
    });
  });
}

void PcManageDialog::PickPin() {
  Job([this] {
    auto reply = manager_->Call(PcManager::Req::Startables, Json::object());
    if (!reply) return;
    auto items = PcManager::Items(*reply);
    if (!items) return;
    QStringList names;
    for (const auto& item : *items) {
      std::string n = item.is_string() ? item.get<std::string>() : TextAt(item, "name");
      if (!n.empty()) names << Q(n);
    }
    PostUi([this, names] {
      Modal pick(frame_, Tr("프로그램 추가"), Q(manager_->PcName()), AddGlyph, std::nullopt, 440);
      auto* body = new QWidget;
      auto* v = Column(body, 8);
      auto* search = Ui::Input("", Tr("프로그램 이름 검색"));
      auto* list = new QListWidget;
      list->setMaximumHeight(360);
      list->addItems(names);
      Ui::WatchText(search, [list](const QString& text) {
        const QString t = text.trimmed();
        for (int i = 0; i < list->count(); ++i)
          list->item(i)->setHidden(!t.isEmpty() && !list->item(i)->text().contains(t, Qt::CaseInsensitive));
      });
      v->addWidget(search);
      v->addWidget(list);
      pick.SetContent(body);
      pick.AddButton(Tr("취소"), false);
      pick.AddButton(Tr("확인"), true);
      if (pick.ShowModal() != std::optional<bool>(true) || !list->currentItem()) return;
      const std::string name = list->currentItem()->text().toStdString();
      Job([this, name] {
        if (!manager_->Call(PcManager::Req::PinApp, Json{{"program", name}})) return;
        manager_->NextAppsAt = 0;
        PostUi([this] { Toast(Tr("목록에 추가했습니다."), OkGlyph); });
      });
    });
  });
}

QWidget* PcManageDialog::VolumeRow(const QString& label, const std::string& target, int volume, bool muted, bool enabled) {
  auto* name = Ui::Text(label, 12.5, Ui::MutedTone);
  name->setFixedWidth(130);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setRange(0, 100);
  slider->setValue(volume);
  slider->setEnabled(enabled);
  auto* number = Ui::Text(QString::number(volume), 12.5);
  number->setFixedWidth(30);
  QObject::connect(slider, &QSlider::valueChanged, number, [this, number](int value) {
    number->SetFullText(QString::number(value));
    manager_->LastSliderAt = Sys::TickMs();
  });
  QObject::connect(slider, &QSlider::sliderReleased, slider, [this, slider, target] {
    const int value = slider->value();
    Job([this, target, value] {
      manager_->Call(PcManager::Req::SoundSet, Json{{"target", target}, {"volume", value}});
      manager_->NextMediaAt = 0;
    });
  });
  auto* mute = Ui::GlyphButton(SpeakerGlyph, muted ? Tr("소리 켜기") : Tr("음소거"), 13, muted ? Ui::FaintTone : Ui::AccentTone);
  mute->setEnabled(enabled);
  QObject::connect(mute, &QToolButton::clicked, mute, [this, target, muted] {
    Job([this, target, muted] {
      manager_->Call(PcManager::Req::SoundSet, Json{{"target", target}, {"mute", !muted}});
      manager_->NextMediaAt = 0;
    });
  });
  return Row({{name, 0}, {slider, 1}, {number, 0}, {mute, 0}}, 8);
}

void PcManageDialog::RenderSound() {
  Clear(soundPanel_);
  auto* v = static_cast<QVBoxLayout*>(soundPanel_->layout());
  const auto info = manager_->InfoReply();
  const auto sound = manager_->SoundReply();
  if (!info || !sound) {
    if (info && !Has(info, PcManager::Req::SoundState)) return v->addWidget(Muted(ProblemText(std::string(Rules::UnknownOperation))));
    // The PC answered, but could not read its sound: say so rather than loading for ever.
    if (info && !manager_->Problem()) {
      if (auto problem = manager_->SoundProblem())
        return v->addWidget(Ui::Text(Tr("그 PC의 소리 상태를 읽지 못했습니다.") + Separator + ProblemText(problem), 12.5,
                                     Ui::WarningTone, std::nullopt, true));
    }
    return v->addWidget(Muted(manager_->Problem() ? Tr("지금은 볼 수 없습니다") : Tr("불러오는 중…")));
  }
  const bool permitted = Permitted();
  const Json& s = *sound;
  auto outputs = s.value("outputs", Json::array());
  auto master = s.find(MasterTarget);
  const bool hasMaster = master != s.end() && master->is_object();
  if (outputs.empty() && !hasMaster) {
    v->addWidget(Muted(Tr("소리 출력 장치가 없습니다.")));
  } else {
    auto* box = new QComboBox;
    box->setMinimumWidth(260);
    box->setEnabled(permitted);
    const std::string current = hasMaster ? TextAt(*master, "id") : std::string();
    int selected = -1;
    for (const auto& o : outputs) {
      box->addItem(Q(TextAt(o, "name")), Q(TextAt(o, "id")));
      if (TextAt(o, "id") == current) selected = box->count() - 1;
    }
    box->setCurrentIndex(selected);
    QObject::connect(box, &QComboBox::activated, box, [this, box, current](int index) {
      const std::string id = box->itemData(index).toString().toStdString();
      if (id.empty() || id == current) return;
      Job([this, id] {
        manager_->Call(PcManager::Req::DefaultOutput, Json{{"id", id}});
        manager_->NextMediaAt = 0;
      });
    });
    v->addWidget(Ui::Field(Tr("출력 장치"), box));
    if (hasMaster)
      v->addWidget(VolumeRow(Tr("전체 음량"), MasterTarget, int(LongAt(*master, "volume")), FlagAt(*master, "mute"), permitted));
  }
  if (auto mic = s.find(MicrophoneTarget); mic != s.end() && mic->is_object() && LongAt(*mic, "volume") >= 0 &&
                                          mic->contains("volume"))
    v->addWidget(VolumeRow(Tr("마이크"), MicrophoneTarget, int(LongAt(*mic, "volume")), FlagAt(*mic, "mute"), permitted));
  if (auto sessions = s.find("sessions"); sessions != s.end() && sessions->is_array())
    for (const auto& session : *sessions)
      v->addWidget(VolumeRow(Q(TextAt(session, "name")), TextAt(session, SessionKey), int(LongAt(session, "volume")),
                             FlagAt(session, "mute"), permitted));
}

void PcManageDialog::RenderMons() {
  Clear(monitorsPanel_);
  auto* v = static_cast<QVBoxLayout*>(monitorsPanel_->layout());
  const auto info = manager_->InfoReply();
  const auto monitors = manager_->MonitorList();
  if (!info || !monitors) {
    if (info && !Has(info, PcManager::Req::Monitors)) v->addWidget(Muted(ProblemText(std::string(Rules::UnknownOperation))));
    else v->addWidget(Muted(manager_->Problem() ? Tr("지금은 볼 수 없습니다") : Tr("불러오는 중…")));
  } else {
    const bool permitted = Permitted();
    const auto live = manager_->LiveReply();
    const bool locked = live && live->value(PcManager::Key::Locked, false);
    for (const auto& m : *monitors) {
      const Json id = m.value("id", Json());
      std::string raw = TextAt(m, "name");
      const bool isVirtual = FlagAt(m, "virtual") || Sys::AsciiLower(raw).rfind(VirtualPrefix, 0) == 0;
      const QString name = isVirtual ? Tr("가상 디스플레이") : Q(raw);
      const bool primary = FlagAt(m, "primary"), covered = FlagAt(m, "covered"), ddc = FlagAt(m, "ddc");
      const int64_t w = LongAt(m, "width"), h = LongAt(m, "height");
      QStringList details;
      if (w > 0 && h > 0) details << QString("%1 \u00D7 %2").arg(w).arg(h);
      if (primary) details << Tr("주 모니터");
      if (covered) details << Tr("가려짐");
      auto* column = new QWidget;
      auto* cv = Column(column, 3);
      cv->setContentsMargins(14, 0, 10, 0);
      cv->addWidget(Ui::Text(name, 13.5, std::nullopt, 600));
      cv->addWidget(Ui::Text(details.join(Separator), 12, Ui::MutedTone));
      std::vector<std::pair<QWidget*, int>> buttons;
      auto* actions = new QWidget;
      auto* ah = new QHBoxLayout(actions);
      ah->setContentsMargins(0, 0, 0, 0);
      ah->setSpacing(6);
      if (covered) {
        auto* b = Ui::Button(Tr("가림 해제"), false, CameraGlyph);
        b->setEnabled(permitted);
        QObject::connect(b, &QPushButton::clicked, b, [this, id] { MonSet(id, "uncover"); });
        ah->addWidget(b);
      } else {
        auto* off = Ui::Button(Tr("끄기"), false, PowerGlyph);
        off->setProperty(Ui::StyleClasses::Danger, true);
        off->setEnabled(permitted);
        QObject::connect(off, &QPushButton::clicked, off, [this, id, ddc, name] {
          std::string op = "cover";
          if (ddc) {
            Modal ask(frame_, Q(Base::Lang::TrFormat("{0} 끄기", name.toStdString())), QString(), PowerGlyph, std::nullopt, 440);
            ask.SetContent(Ui::Text(Tr("화면을 검게 가리거나 모니터 전원을 끌 수 있습니다."), 13, std::nullopt, std::nullopt, true));
            ask.AddButton(Tr("가리기"), false, {}, std::nullopt, true, false);
            ask.AddButton(Tr("전원 끄기"), true, {}, std::nullopt, true, true);
            auto r = ask.ShowModal();
            if (!r) return;
            op = *r ? "off" : "cover";
          }
          MonSet(id, op);
        });
        ah->addWidget(off);
      }
      if (ddc) {
        auto* on = Ui::Button(Tr("켜기"), false, PowerGlyph);
        on->setEnabled(permitted);
        QObject::connect(on, &QPushButton::clicked, on, [this, id] { MonSet(id, "on"); });
        ah->addWidget(on);
      }
      auto* shot = Ui::Button(Tr("화면 보기"), false, CameraGlyph);
      shot->setEnabled(!locked);
      QObject::connect(shot, &QPushButton::clicked, shot, [this, id, name] { Shot(id, name); });
      ah->addWidget(shot);
      auto* card = new CardFrame(14);
      card->fill = Ui::CardTone;
      card->border = primary ? Ui::AccentTone.WithAlpha(114) : Ui::LineTone;
      auto* ch = new QHBoxLayout(card);
      ch->setContentsMargins(14, 12, 14, 12);
      ch->addWidget(new MonitorThumb(int(LongAt(m, "number")), double(w), double(h), primary, covered), 0, Qt::AlignVCenter);
      ch->addWidget(column, 1, Qt::AlignVCenter);
      ch->addWidget(actions, 0, Qt::AlignVCenter);
      v->addWidget(card);
    }
  }
  if (info && Has(info, PcManager::Req::RestoreDisplays)) {
    auto* restore = Ui::Button(Tr("되돌리기"), false, RestartGlyph);
    restore->setEnabled(Permitted());
    QObject::connect(restore, &QPushButton::clicked, restore, [this, restore] {
      restore->setEnabled(false);
      Job([this] {
        const bool ok = manager_->Call(PcManager::Req::RestoreDisplays, Json::object()).has_value();
        manager_->NextMediaAt = 0;
        PostUi([this, ok] {
          if (ok) Toast(Tr("화면 배치를 되돌렸습니다."), OkGlyph);
          RenderMons();
        });
      });
    });
    auto* card = NoticeCard(RestartGlyph, Ui::WarningTone, Tr("화면 배치 되돌리기"),
                            Tr("가상 디스플레이를 끄고 원래 화면 배치로 돌아갑니다."), restore, {});
    card->setContentsMargins(0, 8, 0, 0);
    v->addWidget(card);
  }
}

void PcManageDialog::MonSet(const Json& id, const std::string& operation) {
  Job([this, id, operation] {
    const bool ok = manager_->Call(PcManager::Req::MonitorOp, Json{{"id", id}, {"action", operation}}).has_value();
    manager_->NextMediaAt = 0;
    if (!ok) return;
    if (operation == "cover") PostUi([this] { Toast(Tr("모니터를 가렸습니다."), OkGlyph); });
    if (operation == "off") PostUi([this] { Toast(Tr("모니터 전원을 껐습니다."), OkGlyph); });
    manager_->ReloadMonitors();
  });
}

void PcManageDialog::Shot(const Json& id, const QString& title) {
  Job([this, id, title] {
    auto shot = manager_->Screenshot(Json{{"id", id}, {"side", ShotSide}});
    if (!shot) return;  // the exchange itself failed
    auto [bytes, problem] = *shot;
    PostUi([this, bytes, problem, title] {
      QPixmap picture;
      if (!bytes || !picture.loadFromData(bytes->data(), uint(bytes->size()))) {
        Toast(ProblemText(problem.value_or(PcManager::LinkLost)), WarningGlyph);
        return;
      }
      Modal view(frame_, title, Q(manager_->PcName()), CameraGlyph, std::nullopt, 900);
      auto* label = new QLabel;
      label->setPixmap(picture.scaled(900, 600, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      label->setAlignment(Qt::AlignCenter);
      view.SetContent(label);
      view.AddButton(Tr("닫기"), false);
      view.ShowModal();
    });
  });
}

}  // namespace Pylonar::UI
