#include "main/usb/ui/stream_usb_panel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <boost/signals2/connection.hpp>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/kit/qt_text.h"
#include "main/service_link/secure_service.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/usb/usb_auto.h"
#include "main/usb/usb_lend.h"

namespace Pylonar::Usb {

using Base::Lang;
using UI::Tone;
using UI::Ui;

namespace {

using UI::Q;

const QString UsbGlyph = QString(QChar(0x2301));
const QString WarningGlyph = QString(QChar(0x26A0));
const QString RefreshGlyph = QString(QChar(0x27F3));

// A rounded, bordered box around its layout (rows, cards and state pills).
class Boxed : public QWidget {
 public:
  Boxed(Tone line, Tone fill, double radius) : line_(line), fill_(fill), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(line_.Color(), 1));
    p.setBrush(fill_.Color());
    p.drawRoundedRect(r, radius_, radius_);
  }

 private:
  Tone line_, fill_;
  double radius_;
};

std::string DeviceName(const UsbIpShare::Device& d) {
  return d.Description.empty() ? Lang::TrFormat("USB 장치 {0}", d.BusId) : d.Description;
}

}  // namespace

StreamUsbPanel::Message StreamUsbPanel::Explain(const std::string& code, int32_t number, const std::string& peerName,
                                                const std::function<void(bool usbTool)>& install) {
  const std::string portTaken = UsbLend::PortTaken;
  if (code.rfind(portTaken, 0) == 0)
    return {
        Lang::TrFormat("다른 프로그램({0})이 USB 공유 포트 3240을 쓰고 있습니다. 그 프로그램을 끄고 다시 해 보세요.",
                       code.substr(portTaken.size())),
        std::nullopt};
  auto installing = [&](bool usbTool) -> std::optional<Action> {
    if (!install) return std::nullopt;
    return Action{Lang::Tr("설치"), [install, usbTool] { install(usbTool); }};
  };
  // Each code's words; {0} is the peer's name, or the tool's exit code of a failed bind.
  const std::pair<const char*, Message> rows[] = {
      {UsbLend::AlreadyLent, {Lang::Tr("이 장치는 이미 공유 중입니다."), std::nullopt}},
      {UsbLend::UsbipdStopped, {Lang::Tr("USB 공유 서비스(usbipd)가 실행되고 있지 않습니다."), std::nullopt}},
      {UsbLend::BadBusId,
       {Lang::Tr("이 장치의 버스 주소를 쓸 수 없습니다. 목록을 새로 고친 뒤 다시 해 보세요."), std::nullopt}},
      {UsbLend::Returned, {Lang::Tr("장치를 연결하기 전에 돌려받았습니다."), std::nullopt}},
      {UsbIpShare::ServiceName, {Lang::Tr("이 PC의 USB 공유 서비스(usbipd)에 연결하지 못했습니다."), std::nullopt}},
      {UsbLend::BindFailed,
       {Lang::TrFormat("이 장치를 공유용으로 준비하지 못했습니다(오류 {0}). 다른 프로그램이 쓰고 있을 수 있습니다.",
                       std::to_string(number)),
        std::nullopt}},
      {UsbLend::ToolMissing, {Lang::Tr("USB/IP 도구(usbip 패키지)가 설치되어 있지 않습니다."), installing(true)}},
      {UsbLend::ServiceUnusable,
       {Lang::Tr("Pylonar 서비스가 응답하지 않습니다. 서비스를 설치하거나 업데이트하세요."), installing(false)}},
      {UsbLend::TimedOut, {Lang::TrFormat("{0}이(가) 제때 응답하지 않았습니다.", peerName), std::nullopt}},
      {UsbLend::Ended, {Lang::TrFormat("{0}이(가) 장치를 연결하기 전에 공유가 끝났습니다.", peerName), std::nullopt}},
      {UsbLend::Failed, {Lang::TrFormat("{0}와(과)의 연결이 끊겼습니다.", peerName), std::nullopt}},
      {UsbIpShare::FailedReason, {Lang::TrFormat("{0}와(과)의 USB 연결이 끊겼습니다.", peerName), std::nullopt}},
      {UsbIpShare::NoReplyReason, {Lang::TrFormat("{0}이(가) USB 요청에 답하지 않았습니다.", peerName), std::nullopt}},
      {UsbMsg::NotAllowed,
       {Lang::TrFormat("{0}이(가) 이 PC의 USB 장치를 받지 않도록 설정되어 있습니다.", peerName), std::nullopt}},
      {UsbMsg::DeviceBlocked,
       {Lang::TrFormat("{0}에서 이 장치를 받지 않도록 막아 두었습니다.", peerName), std::nullopt}},
      {UsbMsg::ClientMissing,
       {Lang::TrFormat("{0}에 USB/IP 도구가 없어 장치를 연결할 수 없습니다.", peerName), std::nullopt}},
      {UsbMsg::TooMany, {Lang::TrFormat("{0}에 이미 USB 장치가 너무 많이 연결되어 있습니다.", peerName), std::nullopt}},
      {UsbMsg::AttachFailed, {Lang::TrFormat("{0}이(가) 장치를 연결하지 못했습니다.", peerName), std::nullopt}},
      {UsbMsg::Malformed,
       {Lang::TrFormat("{0}이(가) 요청을 알아보지 못했습니다. 두 PC의 Pylonar를 최신 버전으로 업데이트하세요.",
                       peerName),
        std::nullopt}},
  };
  for (const auto& [known, message] : rows)
    if (code == known) return message;
  return {Lang::TrFormat("{0}에 장치를 공유하지 못했습니다.", peerName), std::nullopt};
}

StreamUsbPanel::Neighbours StreamUsbPanel::ThisPc() {
  return {[] { return UsbIpShare::FindUsbipd().has_value(); }, [] { return ServiceReady(); }};
}

bool StreamUsbPanel::ServiceReady() {
  using ServiceLink::SecureService;
  return SecureService::IsInstalled() && !SecureService::IsOutdated() && !SecureService::Broken();
}

void StreamUsbPanel::Open(QWidget* owner, UsbLend& lend, const UsbIpShare& share, const Link::Peer& peer,
                          const std::string& pcName, std::function<std::string()> route, Neighbours neighbours) {
  Dialog d(owner, lend, share, peer, pcName, std::move(route), std::move(neighbours));
  Base::App::Log("USB devices panel for " + peer.Name);
  d.Frame()->ShowModal();
}

// ---- the dialog ---------------------------------------------------------------------------

struct StreamUsbPanel::Dialog::State {
  State(UsbLend& l, const UsbIpShare& s) : lend(l), share(s) {}
  UsbLend& lend;
  const UsbIpShare& share;
  Link::Peer peer;
  std::string pcName;
  std::function<std::string()> route;
  Neighbours checks;
  QVBoxLayout* list = nullptr;
  QScrollArea* scroll = nullptr;
  std::optional<std::vector<UsbIpShare::Device>> devices;
  std::optional<std::string> error;
  bool closed = false, loading = false, reloadPending = false;
  // Input devices that are not lent are listed only on the person's word.
  bool showAll = false;
  boost::signals2::scoped_connection changed;
};

StreamUsbPanel::Dialog::Dialog(QWidget* owner, UsbLend& lend, const UsbIpShare& share, Link::Peer peer,
                               std::string pcName, std::function<std::string()> route, Neighbours neighbours)
    : s_(std::make_shared<State>(lend, share)) {
  s_->peer = std::move(peer);
  s_->pcName = std::move(pcName);
  s_->route = std::move(route);
  s_->checks = std::move(neighbours);
  frame_ = new UI::Modal(owner, UI::Tr("USB 장치"),
                         Q(Lang::TrFormat("이 PC의 USB 장치를 {0}에서 쓸 수 있게 합니다.", s_->pcName)), UsbGlyph,
                         std::nullopt, Width);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(
      "QScrollArea, QScrollArea > QWidget#qt_scrollarea_viewport, QWidget#usbList { background: transparent; }");
  scroll->viewport()->setAutoFillBackground(false);
  s_->scroll = scroll;
  auto* body = new QWidget;
  body->setObjectName("usbList");
  body->setAutoFillBackground(false);
  s_->list = new QVBoxLayout(body);
  s_->list->setContentsMargins(0, 0, 0, 0);
  s_->list->setSpacing(8);
  scroll->setWidget(body);
  frame_->SetContent(scroll);

  auto* refresh = Ui::Button(UI::Tr("새로 고침"), false, RefreshGlyph);
  QObject::connect(refresh, &QPushButton::clicked, frame_, [this] {
    s_->error.reset();
    Refresh();
  });
  frame_->Footer()->addWidget(refresh);
  frame_->AddButton(UI::Tr("닫기"), true);
  frame_->Closed.connect([s = s_] {
    s->closed = true;
    s->changed.disconnect();
  });
  // Every change of a lending redraws the rows and lists the devices again.
  std::weak_ptr<State> weak = s_;
  s_->changed = s_->lend.Changed().connect([this, weak] {
    UI::UiTimer::Post([this, weak] {
      auto s = weak.lock();
      if (!s || s->closed) return;
      Render();
      Refresh();
    });
  });
  if (s_->checks.toolFound() && s_->checks.serviceReady())
    Refresh();
  else
    Render();
}

StreamUsbPanel::Dialog::~Dialog() {
  s_->closed = true;
  s_->changed.disconnect();
  delete frame_;
}

bool StreamUsbPanel::Dialog::Loading() const { return s_->loading; }
const std::optional<std::vector<UsbIpShare::Device>>& StreamUsbPanel::Dialog::Devices() const { return s_->devices; }
const std::optional<std::string>& StreamUsbPanel::Dialog::ErrorText() const { return s_->error; }

void StreamUsbPanel::Dialog::Refresh() {
  if (s_->closed) return;
  if (s_->loading) {
    s_->reloadPending = true;
    return;
  }
  s_->loading = true;
  Render();
  std::weak_ptr<State> weak = s_;
  // The listing runs on its own copy of the share's sources, so a dialog or program that ends
  // first leaves it nothing to read from freed memory.
  std::thread([this, weak, share = s_->share] {
    auto listed = share.List();
    UI::UiTimer::Post([this, weak, listed = std::move(listed)] {
      auto s = weak.lock();
      if (!s) return;
      s->loading = false;
      s->devices = listed;
      if (s->closed) return;
      if (s->reloadPending) {
        s->reloadPending = false;
        Refresh();
      } else {
        Render();
      }
    });
  }).detach();
}

std::string StreamUsbPanel::Dialog::StateText(const UsbIpShare::Device& d) const {
  if (auto l = s_->lend.Snapshot(d.BusId)) {
    if (l->State == 3) return Lang::TrFormat("{0}에서 사용 중", s_->pcName);
    return Lang::Tr("연결하는 중…");
  }
  if (d.Client) return Lang::Tr("다른 곳에서 사용 중");
  return Lang::Tr("사용 가능");
}

void StreamUsbPanel::Dialog::Render() {
  QVBoxLayout* list = s_->list;
  while (QLayoutItem* item = list->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  // A card: a glyph, a wrapped text and an optional button.
  auto card = [list](const QString& glyph, Tone tone, const std::string& text, const std::optional<Action>& act) {
    auto* box = new Boxed(tone.WithAlpha(120), tone.WithAlpha(28), 10);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(Ui::IconText(glyph, 16, tone), 0, Qt::AlignTop);
    row->addWidget(Ui::Text(Q(text), 13, Ui::BodyTone, 400, true), 1);
    if (act) {
      auto* b = Ui::Button(Q(act->Label), true);
      QObject::connect(b, &QPushButton::clicked, box, [run = act->Run] { run(); });
      row->addWidget(b, 0, Qt::AlignVCenter);
    }
    list->addWidget(box);
  };
  auto muted = [list](const std::string& text) { list->addWidget(Ui::Text(Q(text), 13, Ui::Muted, 400, true)); };

  if (s_->error) card(WarningGlyph, Ui::DangerTone, *s_->error, std::nullopt);
  if (!s_->checks.toolFound()) {
    card(UsbGlyph, Ui::WarningTone,
         Lang::Tr("USB 장치를 공유하려면 USB/IP 도구가 필요합니다. usbip 패키지를 설치하세요."), std::nullopt);
  } else if (!s_->checks.serviceReady()) {
    card(UsbGlyph, Ui::WarningTone,
         Lang::Tr("USB 장치를 공유하려면 Pylonar 서비스가 필요합니다. 서비스를 설치하거나 업데이트하세요."),
         std::nullopt);
  } else if (!s_->devices) {
    if (s_->loading)
      muted(Lang::Tr("USB 장치를 찾는 중…"));
    else
      card(WarningGlyph, Ui::DangerTone, Lang::Tr("USB 장치 목록을 읽지 못했습니다."), std::nullopt);
  } else {
    int shown = 0, hidden = 0;
    for (const auto& d : *s_->devices) {
      if (!d.HasBusId()) continue;
      const bool lent = s_->lend.Find(d.BusId) != nullptr;
      if (d.HasWordsB() && !lent && !s_->showAll) {
        ++hidden;
        continue;
      }
      ++shown;
      const std::string state = StateText(d);
      const Tone tone = lent ? Ui::AccentTone : d.Client ? Ui::WarningTone : Ui::OkTone;
      auto* box = new Boxed(Ui::LineTone, Ui::SubtleTone, 10);
      auto* row = new QHBoxLayout(box);
      row->setContentsMargins(12, 9, 12, 9);
      row->setSpacing(10);
      row->addWidget(Ui::IconText(UsbGlyph, 22, Ui::AccentTone), 0, Qt::AlignVCenter);
      auto* names = new QVBoxLayout;
      names->setSpacing(2);
      auto* name = Ui::Text(Q(DeviceName(d)), 13.5, Ui::TextTone, 600);
      name->setToolTip(Q(DeviceName(d) + "  ·  " + d.VidPid() + "  ·  " + d.BusId));
      names->addWidget(name);
      names->addWidget(Ui::Text(Q(d.VidPid() + "  ·  " + d.BusId), 11.5, Ui::Muted));
      row->addLayout(names, 1);
      auto* pill = new Boxed(tone.WithAlpha(0), tone.WithAlpha(35), 8);
      auto* pl = new QHBoxLayout(pill);
      pl->setContentsMargins(8, 2, 8, 2);
      pl->addWidget(Ui::Text(Q(state), 11.5, tone, 600));
      row->addWidget(pill, 0, Qt::AlignVCenter);
      if (auto autoSwitch = s_->checks.autoSwitch) {
        // Automatic sharing of this kind of device whenever a stream of this PC runs.
        const bool can = UsbAuto::IsEligible(d);
        row->addWidget(Ui::Text(UI::Tr("자동"), 11.5, Ui::Muted), 0, Qt::AlignVCenter);
        auto* sw = new UI::Switch({}, can && UsbAuto::IsAuto(d.VidPid()));
        sw->setObjectName("usbAutoSwitch");
        sw->setEnabled(can);
        sw->setToolTip(d.HasListedWords() ? UI::Tr("허브, 컨트롤러와 로그인 장치는 자동으로 공유하지 않습니다.")
                       : !can             ? UI::Tr("입력 장치와 ID가 없는 장치는 자동으로 공유하지 않습니다.")
                                          : UI::Tr("켜 두면 이 PC의 스트림이 열릴 때마다 이 장치를 자동으로 공유합니다."));
        sw->Toggled.connect([autoSwitch, vidPid = d.VidPid()](bool on) { autoSwitch(vidPid, on); });
        row->addWidget(sw, 0, Qt::AlignVCenter);
      }
      if (lent) {
        auto* b = Ui::Button(UI::Tr("돌려받기"), false);
        QObject::connect(b, &QPushButton::clicked, box, [this, b, busId = d.BusId] {
          b->setEnabled(false);
          Return(busId);
        });
        row->addWidget(b, 0, Qt::AlignVCenter);
      } else if (!d.Client) {
        auto* b = Ui::Button(UI::Tr("공유"), true);
        QObject::connect(b, &QPushButton::clicked, box, [this, d] { Lend(d); });
        row->addWidget(b, 0, Qt::AlignVCenter);
      }
      list->addWidget(box);
    }
    if (shown == 0) muted(Lang::Tr("이 PC에 공유할 수 있는 USB 장치가 없습니다."));
    auto* all = new QCheckBox(hidden > 0 ? Q(Lang::TrFormat("입력 장치도 보기 (숨긴 장치 {0}개)", hidden))
                                         : UI::Tr("입력 장치도 보기"));
    all->setObjectName("usbShowAll");
    all->setChecked(s_->showAll);
    QObject::connect(all, &QCheckBox::toggled, all, [this](bool on) {
      // After the click has finished: the box itself is rebuilt.
      QMetaObject::invokeMethod(frame_, [this, on] {
        s_->showAll = on;
        Render();
      }, Qt::QueuedConnection);
    });
    list->addWidget(all);
    if (s_->showAll)
      card(WarningGlyph, Ui::WarningTone,
           Lang::Tr("키보드와 마우스 같은 입력 장치를 공유하면 공유하는 동안 이 PC에서 그 장치를 쓸 수 없습니다."),
           std::nullopt);
    list->addWidget(
        Ui::Text(Q(Lang::Tr("공유하는 동안에는 이 PC에서 장치를 쓸 수 없습니다. 스트림이 끝나면 장치가 돌아옵니다.")),
                 11.5, Ui::Muted, 400, true));
  }
  list->addStretch(1);
  // As tall as the rows, up to the list's height; the dialog keeps its centre.
  QWidget* body = s_->scroll->widget();
  // New rows of a shown list would be shown only later, and measured as nothing before.
  for (int i = 0; i < list->count(); ++i)
    if (QWidget* w = list->itemAt(i)->widget()) w->show();
  list->activate();
  const int forWidth = body->heightForWidth(Width - 2 * 22 - 12);
  const int wanted = std::clamp(forWidth > 0 ? forWidth : body->sizeHint().height(), 60, ListHeight);
  if (s_->scroll->height() != wanted || !s_->scroll->isVisible()) {
    const QPoint centre = frame_->geometry().center();
    const bool shown = frame_->isVisible();
    s_->scroll->setFixedHeight(wanted);
    frame_->adjustSize();
    if (shown) frame_->move(centre - QPoint(frame_->width() / 2, frame_->height() / 2));
  }
}

void StreamUsbPanel::Dialog::Lend(const UsbIpShare::Device& device) {
  const bool input = device.HasWordsB();
  std::string message =
      Lang::TrFormat("{0}을(를) {1}에서 쓸 수 있게 할까요? 공유하는 동안에는 이 PC에서 쓸 수 없습니다.",
                     DeviceName(device), s_->pcName);
  if (input)
    message += "\n\n" + Lang::Tr("입력 장치입니다. 공유하면 이 PC에서 키보드나 마우스를 쓰지 못할 수 있습니다.");
  if (!UI::Dialogs::Ask(frame_, UI::Tr("USB 장치 공유"), Q(message), UI::Tr("공유"), input)) return;
  LendNow(device);
}

void StreamUsbPanel::Dialog::LendNow(const UsbIpShare::Device& device) {
  s_->error.reset();
  const std::string name = DeviceName(device);
  Base::App::Log("USB: lending " + name + " (" + device.BusId + ", " + device.VidPid() + ") to " + s_->peer.Name);
  auto result = s_->lend.Lend(s_->peer, device, false);
  std::weak_ptr<State> weak = s_;
  std::thread([this, weak, result, name] {
    auto r = result.get();
    UI::UiTimer::Post([this, weak, r, name] {
      auto s = weak.lock();
      if (!s || s->closed) return;
      if (!r.first) {
        Render();
        return;
      }
      Base::App::Log("USB: lending " + name + " failed: " + *r.first +
                     (r.second != 0 ? " " + std::to_string(r.second) : std::string()));
      s->error = Explain(*r.first, r.second, s->pcName).Text;
      Refresh();
    });
  }).detach();
}

// Returning closes the lending's link; its thread unbinds the device and the change redraws.
void StreamUsbPanel::Dialog::Return(const std::string& busId) { s_->lend.Return(busId); }

}  // namespace Pylonar::Usb
