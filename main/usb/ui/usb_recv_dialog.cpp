#include "main/usb/ui/usb_recv_dialog.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <boost/signals2/connection.hpp>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "platform/text.h"

namespace Pylonar::Usb {

using Base::Lang;
using Base::LangCount;
using UI::Tone;
using UI::Ui;

namespace {

using UI::Q;

const QString UsbGlyph(QChar(0x2301));
const QString PcGlyph(QChar(0x25A3));
const QString PhoneGlyph(QChar(0x260E));
constexpr const char* kSep = " · ";

std::string Lower(std::string s) { return Sys::AsciiLower(s); }

// The description of a seen device: its product name as the client tool printed it.
const std::string& Description(const UsbRecvRules::Seen& s) { return s.Product; }
std::string DisplayName(const UsbRecvRules::Seen& s) {
  if (!s.Name.empty()) return s.Name;
  if (!s.Product.empty()) return s.Product;
  return UsbRecvRules::DefaultName();
}

struct Kind {
  std::string (*label)();
  const char* glyph;
  std::vector<const char*> words;
};
// Tried in order; the first list with a word in the text names the kind.
const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> k = {
      {[] { return Lang::Tr("저장 장치"); }, "\u25A4",
       {"disk", "flash", "storage", "card reader", "ssd", "hdd", "mass", "drive", "thumb"}},
      {[] { return Lang::Tr("키보드"); }, "\u2328", {"keyboard", "keypad", "numpad"}},
      {[] { return Lang::Tr("마우스"); }, "\u25C9", {"mouse", "trackball", "touchpad", "trackpad"}},
      {[] { return Lang::Tr("오디오"); }, "\u266B", {"audio", "headset", "microphone", "speaker"}},
      {[] { return Lang::Tr("카메라"); }, "\u25CE", {"camera", "webcam", "video", "capture"}},
      {[] { return Lang::Tr("프린터"); }, "\u25A4", {"printer", "scanner", "mfp"}},
      {[] { return Lang::Tr("게임 컨트롤러"); }, "\u2726", {"gamepad", "controller", "joystick", "xbox", "wheel"}},
      {[] { return Lang::Tr("보안 키"); }, "\u26B7", {"yubikey", "fido"}},
      {[] { return Lang::Tr("네트워크"); }, "\u2301", {"ethernet", "wireless", "wifi", "bluetooth", "lan", "network"}},
      {[] { return Lang::Tr("직렬 장치"); }, "\u2301", {"serial", "uart", "arduino"}},
  };
  return k;
}

QWidget* Chip(const QString& text, Tone tone) {
  auto* chip = new QWidget;
  chip->setObjectName("chip");
  chip->setStyleSheet(QString("#chip { background: %1; border-radius: %2px; }")
                          .arg(tone.WithAlpha(35).Color().name(QColor::HexArgb))
                          .arg(8 * UI::Look::CornerScale()));
  auto* h = new QHBoxLayout(chip);
  h->setContentsMargins(8, 2, 8, 2);
  auto* t = Ui::Text(text, 11.5, tone);
  t->setObjectName("chipText");
  h->addWidget(t);
  return chip;
}

}  // namespace

UsbRecvDialog::Category UsbRecvDialog::CategoryOf(const UsbRecvRules::Seen& seen) {
  const std::string text = Lower(Description(seen) + " " + seen.Name);
  for (const auto& k : Kinds())
    for (const char* w : k.words)
      if (text.find(w) != std::string::npos) return {Q(k.label()), QString::fromUtf8(k.glyph)};
  return {UI::Tr("기타 USB 장치"), UsbGlyph};
}

std::string UsbRecvDialog::Duration(int64_t seconds) {
  if (seconds < 60) return Lang::TrFormat("{0}초", seconds);
  if (seconds < 3600) return Lang::TrFormat("{0}분", seconds / 60);
  return Lang::TrFormat("{0}시간 {1}분", seconds / 3600, (seconds % 3600) / 60);
}

std::string UsbRecvDialog::Activity(const Neighbours& n, const UsbRecvRules::Seen& seen, bool attached) {
  const std::string ago = n.ago ? n.ago(seen.LastSeen) : std::string();
  const bool hasAge = !ago.empty() && ago != n.ago(0);
  std::string line;
  if (seen.Uses != 0) {
    if (attached) line = hasAge ? Lang::TrFormat("지금 쓰는 중 (연결: {0})", ago) : Lang::Tr("지금 쓰는 중");
    else if (seen.LastSeconds <= 0) line = hasAge ? Lang::TrFormat("{0} 사용함", ago) : Lang::Tr("사용한 적 있음");
    else
      line = hasAge ? Lang::TrFormat("{0} 사용함, {1} 동안", ago, Duration(seen.LastSeconds))
                    : Lang::TrFormat("{0} 동안 사용함", Duration(seen.LastSeconds));
  } else {
    line = hasAge ? Lang::TrFormat("{0} 제안받음", ago) : Lang::Tr("제안받은 적 있음");
  }
  if (seen.Uses > 0) line += kSep + LangCount::Tr("{0}번 사용", seen.Uses);
  return line;
}

std::vector<UsbRecvDialog::Source> UsbRecvDialog::Sources(const Neighbours& n, const std::vector<UsbRecvRules::Seen>& seen) {
  const std::string own = n.ownId ? n.ownId() : std::string();
  std::vector<Source> out;
  for (const auto& d : n.devices ? n.devices() : std::vector<Source>{}) {
    if (d.Id.empty() || d.Id == own) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Source& s) { return s.Id == d.Id; })) continue;
    out.push_back({d.Id, d.Name.empty() ? d.Id : d.Name, d.Pc});
  }
  for (const auto& s : seen) {
    if (s.SenderId.empty() || std::any_of(out.begin(), out.end(), [&](const Source& o) { return o.Id == s.SenderId; }))
      continue;
    out.push_back({s.SenderId, s.SenderName.empty() ? s.SenderId : s.SenderName, false});
  }
  auto latest = [&](const Source& src) {
    int64_t t = 0;
    for (const auto& s : seen)
      if (s.SenderId == src.Id) t = std::max(t, s.LastSeen);
    return t;
  };
  std::stable_sort(out.begin(), out.end(), [&](const Source& a, const Source& b) { return latest(a) > latest(b); });
  return out;
}

void UsbRecvDialog::Open(QWidget* owner, Neighbours n) {
  Dialog d(owner, std::move(n));
  d.Frame()->ShowModal();
}

// ---- the dialog ----

struct UsbRecvDialog::Dialog::State {
  Neighbours n;
  QWidget* body = nullptr;
  QVBoxLayout* list = nullptr;
  bool closed = false;
  boost::signals2::scoped_connection changed;
};

UsbRecvDialog::Dialog::Dialog(QWidget* owner, Neighbours n) : s_(std::make_shared<State>()) {
  s_->n = std::move(n);
  frame_ = new UI::Modal(owner, UI::Tr("USB 받기"), UI::Tr("내 다른 기기가 이 PC에 USB 장치를 빌려줄 수 있는지 정합니다."),
                         UsbGlyph, std::nullopt, Width);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  scroll->setMaximumHeight(ListHeight);
  scroll->setStyleSheet(
      "QScrollArea, QScrollArea > QWidget#qt_scrollarea_viewport, QWidget#usbRecvList { background: transparent; }");
  scroll->viewport()->setAutoFillBackground(false);
  s_->body = new QWidget;
  s_->body->setObjectName("usbRecvList");
  s_->list = new QVBoxLayout(s_->body);
  s_->list->setContentsMargins(0, 0, 0, 0);
  s_->list->setSpacing(10);
  scroll->setWidget(s_->body);
  frame_->SetContent(scroll);
  frame_->AddButton(UI::Tr("닫기"), true);
  frame_->Closed.connect([s = s_] {
    s->closed = true;
    s->changed.disconnect();
  });
  std::weak_ptr<State> weak = s_;
  s_->changed = UsbRecvRules::Changed().connect([this, weak] {
    UI::UiTimer::Post([this, weak] {
      auto s = weak.lock();
      if (s && !s->closed) Render();
    });
  });
  Render();
}

UsbRecvDialog::Dialog::~Dialog() {
  s_->closed = true;
  s_->changed.disconnect();
  delete frame_;
}

QWidget* UsbRecvDialog::Dialog::List() const { return s_->body; }

void UsbRecvDialog::Dialog::Render() {
  auto* list = s_->list;
  while (auto* it = list->takeAt(0)) {
    if (auto* w = it->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete it;
  }
  const auto seen = UsbRecvRules::All();
  const auto sources = Sources(s_->n, seen);
  if (sources.empty()) list->addWidget(Ui::Text(UI::Tr("USB 장치를 빌려줄 수 있는 다른 기기가 없습니다."), 13, Ui::MutedTone));

  for (const auto& src : sources) {
    const bool accepted = UsbRecvRules::SenderAllowed(src.Id);
    auto* content = new QWidget;
    content->setObjectName("usbRecvSource");
    content->setProperty("sourceId", Q(src.Id));
    auto* v = new QVBoxLayout(content);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    head->addWidget(UI::Ui::IconText(src.Pc ? PcGlyph : PhoneGlyph, 17, accepted ? Ui::AccentTone : Ui::MutedTone));
    head->addWidget(Ui::Text(Q(src.Name), 14, std::nullopt, 600));
    head->addWidget(Ui::Text(src.Pc ? UI::Tr("PC") : UI::Tr("내 기기"), 12, Ui::MutedTone));
    if (!accepted) {
      auto* chip = Chip(UI::Tr("막음"), Ui::DangerTone);
      chip->setObjectName("blockedChip");
      head->addWidget(chip);
    }
    head->addStretch(1);
    head->addWidget(Ui::Text(UI::Tr("USB 받기 허용"), 12, Ui::MutedTone));
    auto* accept = new UI::Switch({}, accepted);
    accept->setObjectName("acceptSwitch");
    const std::string id = src.Id, name = src.Name;
    accept->Toggled.connect([id, name](bool on) {
      Base::App::Log("USB receive rules: " + name + " - " + (on ? "accepted" : "blocked"));
      UsbRecvRules::SetSenderAllowed(id, on);
    });
    head->addWidget(accept);
    v->addLayout(head);

    bool any = false;
    for (const auto& s : seen) {
      if (s.SenderId != src.Id) continue;
      any = true;
      const bool blocked = UsbRecvRules::DeviceBlocked(s.DeviceKey);
      const bool attached = UsbRecvRules::IsInUse(s.DeviceKey, s.SenderId);
      const std::string shown = DisplayName(s);
      const Category cat = CategoryOf(s);
      auto* row = new QWidget;
      row->setObjectName("usbRecvDevice");
      row->setProperty("deviceKey", Q(s.DeviceKey));
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(4, 2, 0, 2);
      h->setSpacing(10);
      h->addWidget(Ui::IconText(cat.Glyph, 15, blocked ? Ui::MutedTone : Ui::AccentTone), 0, Qt::AlignTop);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      auto* nameText = Ui::Text(Q(shown), 13.5, std::nullopt, 600);
      nameText->setObjectName("deviceName");
      QStringList tip{Q(shown)};
      if (!s.Vendor.empty()) tip << Q(s.Vendor);
      tip << cat.Label;
      if (s.DeviceKey.rfind(UsbRecvRules::NamePrefix, 0) != 0) tip << "ID " + Q(s.DeviceKey).toUpper();
      if (!Description(s).empty() && Description(s) != shown) tip << Q(Description(s));
      // Names come from other devices: shown as they are, never as markup.
      nameText->setToolTip("<qt>" + tip.join('\n').toHtmlEscaped().replace('\n', "<br>") + "</qt>");
      texts->addWidget(nameText);
      auto* activity = Ui::Text(Q(Activity(s_->n, s, attached)), 12, Ui::MutedTone, std::nullopt, true);
      activity->setObjectName("activity");
      texts->addWidget(activity);
      h->addLayout(texts, 1);
      QWidget* chip = blocked ? Chip(UI::Tr("막음"), Ui::DangerTone)
                              : attached ? Chip(UI::Tr("연결됨"), Ui::OkTone) : Chip(UI::Tr("허용됨"), Ui::SubTone);
      chip->setObjectName("stateChip");
      h->addWidget(chip, 0, Qt::AlignTop);
      h->addWidget(Ui::Text(UI::Tr("허용"), 12, Ui::MutedTone), 0, Qt::AlignTop);
      auto* allow = new UI::Switch({}, !blocked);
      allow->setObjectName("allowSwitch");
      allow->setToolTip(UI::Tr("끄면 이 장치는 이 PC에 다시 붙지 않습니다."));
      const std::string key = s.DeviceKey;
      allow->Toggled.connect([key, shown](bool on) {
        Base::App::Log("USB receive rules: " + shown + " (" + key + ") - " + (on ? "allowed" : "blocked"));
        UsbRecvRules::SetDeviceBlocked(key, !on);
      });
      h->addWidget(allow, 0, Qt::AlignTop);
      v->addWidget(row);
    }
    if (!any) v->addWidget(Ui::Text(UI::Tr("아직 이 기기에서 받은 USB 장치가 없습니다."), 12.5, Ui::MutedTone));
    list->addWidget(Ui::Card(content, 14));
  }
  auto* foot = Ui::Text(UI::Tr("막은 기기는 이 PC에 USB 장치를 빌려줄 수 없습니다.") + kSep +
                            UI::Tr("장치를 처음 받을 때 여기에 기록됩니다."),
                        12, Ui::MutedTone, std::nullopt, true);
  foot->setObjectName("footnote");
  list->addWidget(foot);
  list->addStretch(1);
}

}  // namespace Pylonar::Usb
