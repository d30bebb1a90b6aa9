// The Sync/Devices tabs and the account's device list: status groups, the usage of the
// account's device slots, each device's row and the actions that fit it.
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "main/base/lang.h"
#include "main/cloud/cloud_device.h"
#include "main/kit/qt_text.h"
#include "main/ui/home/home_pane.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/segment.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/syncdialogs/e2e_windows.h"
#include "main/ui/syncdialogs/sync_dialog.h"

namespace Pylonar::UI {
namespace {

QString DisplayName(const Cloud::CloudDevice& d, const std::vector<Cloud::CloudDevice>& list) {
  return Q(Cloud::DeviceShownName(d, list));
}

// The list's box: renders again on device events, refreshes and expiries; stops its timer and
// subscription when it goes.
class DeviceListBox : public QWidget {
 public:
  DeviceListBox(SyncDialog& dialogs, QWidget* owner, Modal* dialog, SyncDialog::CountsFn counts)
      : dialogs_(dialogs), owner_(owner), dialog_(dialog), counts_(std::move(counts)) {
    setObjectName("deviceList");
    v_ = new QVBoxLayout(this);
    v_->setContentsMargins(0, 0, 0, 0);
    v_->setSpacing(14);
    Render();
    if (SyncAccount* acc = dialogs_.Account()) {
      QPointer<DeviceListBox> self(this);
      auto post = [self] {
        UiTimer::Post([self] {
          if (self) self->Render();
        });
      };
      acc->RefreshDevices(post);
      changed_ = acc->DevicesChanged.connect(post);
    }
    signature_ = SyncDialog::ExpiredSignature(Devices(), dialogs_.Now());
    timer_.Start(SyncDialog::TickMs, SyncDialog::TickMs, [this] {
      std::string now = SyncDialog::ExpiredSignature(Devices(), dialogs_.Now());
      if (now == signature_) return;
      signature_ = now;
      Render();
    });
  }
  std::vector<Cloud::CloudDevice> Devices() const {
    SyncAccount* acc = dialogs_.Account();
    return acc ? acc->Devices() : std::vector<Cloud::CloudDevice>{};
  }
  void Render() {
    while (QLayoutItem* it = v_->takeAt(0)) {
      if (QWidget* w = it->widget()) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
      }
      delete it;
    }
    int64_t now = dialogs_.Now();
    auto list = Devices();
    auto [used, limit] = SyncDialog::DeviceCounts(list);
    if (counts_) counts_(used, limit, SyncDialog::PendingRequest(list, now));
    v_->addWidget(SyncDialog::UsageBar(used, limit));
    if (list.empty()) {
      v_->addWidget(Ui::Text(Tr("기기 목록을 불러오는 중이거나 아직 기기가 없습니다."), 12.5, Ui::SubTone, 400, true));
      return;
    }
    std::map<int, std::pair<QString, std::vector<Cloud::CloudDevice>>> groups;
    for (const auto& d : list) {
      auto [text, index] = SyncDialog::DeviceStatus(d);
      groups[index].first = text;
      groups[index].second.push_back(d);
    }
    QPointer<DeviceListBox> self(this);
    auto refresh = [self] {
      if (self) self->Render();
    };
    for (auto& [index, group] : groups) {
      auto& devices = group.second;
      std::stable_sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
        if (a.IsCurrent != b.IsCurrent) return a.IsCurrent;
        return a.LastSeen > b.LastSeen;
      });
      auto* header = Ui::Text(group.first + SyncDialog::GroupSeparator + QString::number(devices.size()), 12,
                              Ui::SubTone, 600);
      header->setObjectName("groupHeader");
      header->setContentsMargins(2, 0, 0, 0);
      v_->addWidget(header);
      auto* rows = new QWidget;
      auto* rv = new QVBoxLayout(rows);
      rv->setContentsMargins(0, 0, 0, 0);
      rv->setSpacing(0);
      for (size_t i = 0; i < devices.size(); ++i) {
        if (i > 0) {
          auto* line = new QWidget;
          auto* lh = new QHBoxLayout(line);
          lh->setContentsMargins(44, 0, 0, 0);
          auto* rule = new CardFrame(0);
          rule->fill = Ui::LineTone;
          rule->border = Ui::LineTone;
          rule->setFixedHeight(1);
          lh->addWidget(rule);
          rv->addWidget(line);
        }
        rv->addWidget(dialogs_.DeviceRow(owner_, dialog_, devices[i], list, now, refresh));
      }
      v_->addWidget(Ui::ClothButton(rows, 0));
    }
    ++renders_;
  }
  int renders_ = 0;

 private:
  SyncDialog& dialogs_;
  QPointer<QWidget> owner_;
  QPointer<Modal> dialog_;
  SyncDialog::CountsFn counts_;
  QVBoxLayout* v_;
  std::string signature_;
  UiTimer timer_;
  boost::signals2::scoped_connection changed_;
};

// The usage bar: a track with a fill of the used share.
class UsageTrack : public QWidget {
 public:
  UsageTrack(double share, Tone fill) : share_(share), fill_(fill) { setFixedHeight(5); }
  double Share() const { return share_; }
  Tone Fill() const { return fill_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    double r = 3 * Look::CornerScale();
    p.setBrush(Ui::LineTone.Color());
    p.drawRoundedRect(rect(), r, r);
    if (share_ <= 0) return;
    p.setBrush(fill_.Color());
    p.drawRoundedRect(QRectF(0, 0, width() * share_, height()), r, r);
  }

 private:
  double share_;
  Tone fill_;
};

}  // namespace

bool SyncDialog::IsPhone(const Device& d) {
  if (d.Kind == PhoneKind || d.Kind == TabletKind) return true;
  if (d.Kind == WebKind || d.Kind == ComputerKind || d.Kind == OtherKind) return false;
  return QString::fromStdString(d.Model).contains(PhoneMarker, Qt::CaseInsensitive);
}

bool SyncDialog::IsTemporaryWeb(const Device& d) { return d.Kind == WebKind && d.Temporary && d.Approved; }

std::pair<QString, int> SyncDialog::DeviceStatus(const Device& d) {
  if (!d.IsCurrent && !d.Approved) return {Tr("승인을 기다리는 기기"), 0};
  if (IsTemporaryWeb(d)) return {Tr("잠시 허용한 웹 기기"), 5};
  if (!d.IsCurrent && d.LeftAt > 0) return {Tr("떠난 기기"), 4};
  if (d.Kind == WebKind) return {Tr("웹 기기"), 3};
  if (IsPhone(d)) return {PhonesGroup, 1};
  return {Tr("컴퓨터"), 2};
}

std::pair<int, int> SyncDialog::DeviceCounts(const std::vector<Device>& list) {
  int used = 0, limit = 0;
  for (const auto& d : list) {
    if (d.Kind != WebKind || (d.Approved && !d.Temporary)) ++used;
    if (limit <= 0 && d.Limit > 0) limit = d.Limit;
  }
  return {used, limit > 0 ? limit : DefaultLimit};
}

bool SyncDialog::PendingRequest(const std::vector<Device>& list, int64_t now) {
  return std::any_of(list.begin(), list.end(),
                     [now](const Device& d) { return !d.IsCurrent && !d.Approved && !d.Expired(now); });
}

std::string SyncDialog::ExpiredSignature(const std::vector<Device>& list, int64_t now) {
  std::string out;
  for (const auto& d : list) {
    if (!d.Expired(now)) continue;
    if (!out.empty()) out += SignatureSeparator;
    out += d.Id;
  }
  return out;
}

QWidget* SyncDialog::Tabs(QWidget* owner, Modal* dialog, QWidget* page, QScrollArea* scroll) {
  auto* segment = new Segment({Tr("동기화"), Tr("기기")}, 0);
  segment->setObjectName("syncTabs");
  auto pendingAtStart = std::make_shared<bool>(false);
  QPointer<Segment> seg(segment);
  auto* list = DeviceList(owner, dialog, [seg, pendingAtStart](int used, int limit, bool pending) {
    *pendingAtStart = pending;
    if (!seg) return;
    seg->SetText(1, Q(Base::Lang::TrFormat("기기 {0}/{1}", used, limit)));
    seg->SetMark(1, pending);
  });
  auto* grid = new QWidget;
  auto* g = new QGridLayout(grid);
  g->setContentsMargins(0, 0, 14, 0);
  scroll->takeWidget();
  g->addWidget(page, 0, 0, Qt::AlignTop);
  g->addWidget(list, 0, 0, Qt::AlignTop);
  scroll->setWidget(grid);
  QPointer<QScrollArea> sc(scroll);
  QPointer<QWidget> pg(page), ls(list);
  auto select = [this, seg, sc, pg, ls](int index) {
    RememberedTab = index;
    if (pg) pg->setVisible(index == 0);
    if (ls) ls->setVisible(index == 1);
    if (sc) sc->verticalScrollBar()->setValue(0);
  };
  int first = *pendingAtStart ? 1 : RememberedTab;
  segment->Select(first);
  select(first);
  segment->Changed.connect(select);

  // The viewer keeps the height it once had, so the dialog does not shrink with a shorter tab.
  struct Keep : QObject {
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Resize) {
        auto* w = static_cast<QWidget*>(o);
        if (w->height() > w->minimumHeight() + 0.5) w->setMinimumHeight(w->height());
      }
      return false;
    }
  };
  auto* keep = new Keep;
  keep->setParent(scroll);
  scroll->installEventFilter(keep);

  auto* dock = new QWidget;
  auto* v = new QVBoxLayout(dock);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  segment->setContentsMargins(0, 0, 0, 0);
  v->addWidget(segment, 0, Qt::AlignLeft);
  v->addSpacing(14);
  v->addWidget(scroll, 1);
  return dock;
}

QWidget* SyncDialog::DeviceList(QWidget* owner, Modal* dialog, CountsFn counts) {
  return new DeviceListBox(*this, owner, dialog, std::move(counts));
}

QWidget* SyncDialog::UsageBar(int used, int limit) {
  auto* w = new QWidget;
  w->setObjectName("usageBar");
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(7);
  auto* text = Ui::Text(Q(Base::Lang::TrFormat("기기 {0}/{1}대 사용 중", used, limit)), 12.5, Ui::TextTone, 600);
  text->setObjectName("usageText");
  v->addWidget(text);
  double share = limit < 1 ? 0 : std::clamp(double(used) / limit, 0.0, 1.0);
  Tone fill = limit < 1 || used < limit ? Ui::AccentTone : Ui::WarningTone;
  auto* track = new UsageTrack(share, fill);
  track->setObjectName("usageTrack");
  track->setProperty("share", share);
  track->setProperty("warning", fill == Ui::WarningTone);
  v->addWidget(track);
  return w;
}

QWidget* SyncDialog::Badge(const QString& text, Tone tone) {
  auto* b = new CardFrame(6);
  b->fill = tone.WithAlpha(45);
  b->border = Tone::Fixed(0);
  auto* h = new QHBoxLayout(b);
  h->setContentsMargins(6, 0, 6, 1);
  h->addWidget(Ui::Text(text, 11, tone == Ui::AccentTone ? Ui::HighlightTone : tone, 600));
  b->setObjectName("badge");
  b->setProperty("text", text);
  return b;
}

QWidget* SyncDialog::SmallButton(const QString& text, bool primary) {
  auto* b = Ui::Button(text, primary);
  b->setProperty(Ui::StyleClasses::Small, true);
  return b;
}

QWidget* SyncDialog::DeviceRow(QWidget* owner, Modal* dialog, const Device& d, const std::vector<Device>& list,
                               int64_t now, std::function<void()> refresh) {
  bool expired = d.Expired(now);
  bool dimmed = expired || (d.LeftAt > 0 && !d.IsCurrent);
  auto* row = new QWidget;
  row->setObjectName("deviceRow");
  row->setProperty("deviceId", QString::fromStdString(d.Id));
  row->setProperty("dimmed", dimmed);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(12, 10, 12, 10);
  h->setSpacing(0);

  auto* badge = new CardFrame(10);
  badge->setFixedSize(32, 32);
  badge->fill = d.IsCurrent ? Ui::AccentTone.WithAlpha(45) : Ui::SubtleTone;
  badge->border = Tone::Fixed(0);
  const char* glyph = d.Kind == OtherKind ? "\u25C6"
                      : d.Kind == WebKind ? "\u25CE"
                      : d.Kind == ComputerKind ? "\u25A3"
                      : IsPhone(d)     ? "\u260E"
                                       : "\u25A3";
  auto* bl = new QVBoxLayout(badge);
  bl->setContentsMargins(0, 0, 0, 0);
  bl->addWidget(Ui::IconText(QString::fromUtf8(glyph), 16, d.IsCurrent ? Ui::HighlightTone : Ui::SubTone));
  h->addWidget(badge, 0, Qt::AlignTop);

  auto* mid = new QWidget;
  auto* mv = new QVBoxLayout(mid);
  mv->setContentsMargins(12, 0, 10, 0);
  mv->setSpacing(2);
  auto* line = new QHBoxLayout;
  line->setSpacing(6);
  line->addWidget(Ui::Text(DisplayName(d, list), 13.5, Ui::TextTone, 600), 0);
  if (d.IsCurrent) line->addWidget(Badge(Tr("이 PC"), Ui::AccentTone));
  else if (!d.Approved && !expired) line->addWidget(Badge(Tr("대기 중"), Ui::WarningTone));
  line->addStretch(1);
  mv->addLayout(line);
  QStringList detail;
  if (!d.Detail.empty()) detail << Q(d.Detail);
  else if (!d.Model.empty()) detail << Q(d.Model);
  if (d.LastSeen > 0) detail << Tr("마지막 접속 ") + Q(HomePane::WhenText(d.LastSeen));
  if (!detail.isEmpty()) mv->addWidget(Ui::Text(detail.join(GroupSeparator), 12, Ui::SubTone, 400, true));
  auto small = [mv](const QString& text, Tone tone) { mv->addWidget(Ui::Text(text, 12, tone, 400, true)); };
  if (d.LeftAt > 0) small(Q(Base::Lang::TrFormat("{0}까지 다시 돌아올 수 있습니다", LocalTime(d.LeftUntil).toStdString())), Ui::SubTone);
  if (IsTemporaryWeb(d))
    small(d.TemporaryUntil < 1 ? Tr("이번 접속 동안만 허용됨")
                               : Q(Base::Lang::TrFormat("{0}까지 허용됨", LocalTime(d.TemporaryUntil).toStdString())),
          Ui::SubTone);
  if (d.NoteA) small(Tr("이 기기는 오래된 버전이라 종단 간 암호화를 쓸 수 없습니다."), Ui::WarningTone);
  if (d.NoteB) small(Tr("이 기기는 아직 계정 키를 받지 못했습니다."), Ui::WarningTone);
  if (now < d.HeldUntil) {
    std::string until = LocalTime(d.HeldUntil).toStdString();
    small(d.HeldByB   ? Q(Base::Lang::TrFormat("관리자가 {0}까지 이 기기를 보류했습니다", until))
          : d.HeldByA ? Q(Base::Lang::TrFormat("다른 기기가 {0}까지 이 기기를 보류했습니다", until))
                      : Q(Base::Lang::TrFormat("{0}까지 보류됨", until)),
          Ui::WarningTone);
  }
  if (dimmed) {
    auto* fx = new QGraphicsOpacityEffect(mid);
    fx->setOpacity(0.75);
    mid->setGraphicsEffect(fx);
  }
  h->addWidget(mid, 1);
  if (QWidget* actions = Actions(owner, dialog, d, list, expired, std::move(refresh))) h->addWidget(actions, 0, Qt::AlignVCenter);
  return row;
}

QWidget* SyncDialog::Actions(QWidget* owner, Modal* dialog, const Device& d, const std::vector<Device>& list,
                             bool expired, std::function<void()> refresh) {
  if (d.IsCurrent) return nullptr;
  if (expired) {
    auto* t = Ui::Text(Tr("요청 만료됨"), 12, Ui::SubTone, 600);
    t->setObjectName("expiredLabel");
    return t;
  }
  SyncAccount* acc = Account();
  QPointer<Modal> dlg(dialog);
  QPointer<QWidget> own(owner);
  std::string id = d.Id;
  QString name = DisplayName(d, list);
  // After a confirmed call: the error (if any) in a dialog, then the list again.
  auto finish = [dlg, refresh](const QString& failTitle, const QString& glyph) {
    return [dlg, refresh, failTitle, glyph](SyncAccount::Error error) {
      UiTimer::Post([dlg, refresh, failTitle, glyph, error] {
        if (error && dlg) Dialogs::Info(dlg, failTitle, Q(*error), glyph);
        if (refresh) refresh();
      });
    };
  };
  auto stack = [] {
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    return std::make_pair(w, h);
  };
  auto button = [](const QString& text, bool primary) { return static_cast<QPushButton*>(SmallButton(text, primary)); };

  if (d.LeftAt > 0) {
    auto* remove = button(Tr("지우기"), false);
    QObject::connect(remove, &QPushButton::clicked, remove, [=] {
      if (!dlg || !acc) return;
      if (!Dialogs::Ask(dlg, Q(Base::Lang::TrFormat("{0}을(를) 지울까요?", name.toStdString())),
                        Tr("이 기기는 목록에서 사라지고, 다시 쓰려면 로그인해야 합니다."), Tr("지우기"), true))
        return;
      acc->RemoveDevice(id, finish(Tr("기기를 지우지 못했습니다"), QString::fromUtf8("\u26A0")));
    });
    return remove;
  }
  if (d.Approved) {
    auto [w, h] = stack();
    auto* out = button(Tr("로그아웃"), false);
    QObject::connect(out, &QPushButton::clicked, out, [=] {
      if (!dlg || !acc) return;
      if (!Dialogs::Ask(dlg, Q(Base::Lang::TrFormat("{0}을(를) 로그아웃할까요?", name.toStdString())),
                        Q(Base::Lang::TrFormat("이 기기는 계정에서 빠집니다. 기기 로그아웃은 30일에 {0}번까지 할 수 있습니다.",
                          SignOutRemovalLimit)),
                        Tr("로그아웃"), true))
        return;
      acc->RemoveDevice(id, finish(Tr("기기를 로그아웃하지 못했습니다"), QString::fromUtf8("\u2139")));
    });
    h->addWidget(out);
    if (SyncDialog::Now() < d.HeldUntil && acc && !acc->IsHeld()) {
      auto* allow = button(Tr("허용"), true);
      QObject::connect(allow, &QPushButton::clicked, allow, [=, this] {
        if (!dlg || !acc) return;
        if (!Dialogs::Ask(dlg, Q(Base::Lang::TrFormat("{0}을(를) 허용할까요?", name.toStdString())),
                          Tr("보류를 풀면 이 기기가 바로 계정의 데이터를 받습니다."), Tr("허용"), false))
          return;
        Keys().ConfirmIdentity(dlg, Q(Base::Lang::TrFormat("{0}의 보류를 풀려면 본인 확인이 필요합니다", name.toStdString())),
                                    [=](bool confirmed) {
                                      if (!confirmed || !acc) return;
                                      acc->ReleaseDevice(id, finish(Tr("보류를 풀지 못했습니다"),
                                                                    QString::fromUtf8("\u26A0")));
                                    });
      });
      h->addWidget(allow);
    }
    return w;
  }
  auto [w, h] = stack();
  auto* decline = button(Tr("거절"), false);
  QObject::connect(decline, &QPushButton::clicked, decline, [=] {
    if (!dlg || !acc) return;
    if (!Dialogs::Ask(dlg, Q(Base::Lang::TrFormat("{0}의 요청을 거절할까요?", name.toStdString())),
                      Tr("이 기기는 계정의 데이터를 받지 못합니다."), Tr("거절"), true))
      return;
    acc->Approve(id, false, false, finish(Tr("요청을 거절하지 못했습니다"), QString::fromUtf8("\u26A0")));
  });
  h->addWidget(decline);
  if (Local().approve) {
    Device device = d;
    auto* allow = button(Tr("허용"), true);
    allow->setObjectName("deviceAllow");
    QObject::connect(allow, &QPushButton::clicked, allow, [=, this] {
      if (!dlg) return;
      Local().approve(own, device, dlg);
      if (refresh) refresh();
    });
    h->addWidget(allow);
  }
  return w;
}

}  // namespace Pylonar::UI
