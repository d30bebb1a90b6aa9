#include "main/ui/start/connect_way.h"

#include <QAbstractButton>
#include <QPainter>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/hosts/vault.h"
#include "main/ui/home/pylonar_view.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

namespace {
const QString SelectedMark(QChar(0x2713));
const QString WayGlyph(QChar(0x21C4));

// One way of the chooser: a flat button drawing its own rounded border (accent and 2 px for
// the current way, the line tone and 1 px for the others).
class WayButton : public QAbstractButton {
 public:
  explicit WayButton(bool current) : current_(current) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    double w = current_ ? 2 : 1;
    double r = 10 * Look::CornerScale();
    QRectF box = QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2);
    if (underMouse() || hasFocus()) p.setBrush(Ui::SubtleTone.Color());
    p.setPen(QPen((current_ ? Ui::AccentTone : Ui::LineTone).Color(), w));
    p.drawRoundedRect(box, r, r);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }

 private:
  bool current_;
};
}  // namespace

ConnectWay::Way ConnectWay::Saved(const Hosts::Host& host) {
  if (!host.Options.is_object()) return Way::Auto;
  auto it = host.Options.find(OptionKey);
  if (it == host.Options.end() || !it->is_string()) return Way::Auto;
  const std::string& v = it->get_ref<const std::string&>();
  if (v == DirectText) return Way::Direct;
  if (v == LinkText) return Way::Link;
  if (v == ScreenText) return Way::Screen;
  return Way::Auto;
}

const char* ConnectWay::Name(Way way) {
  switch (way) {
    case Way::Direct: return DirectText;
    case Way::Link: return LinkText;
    case Way::Screen: return ScreenText;
    case Way::Auto: break;
  }
  return "auto";
}

void ConnectWay::Remember(Hosts::Vault& vault, const Hosts::Host& host, Way way) {
  Hosts::Host copy = vault.Find(host.Id).value_or(host).Clone();
  if (!copy.Options.is_object()) copy.Options = Hosts::Host::Json::object();
  if (way == Way::Auto) copy.Options.erase(OptionKey);
  else copy.Options[OptionKey] = Name(way);
  vault.Put(copy);
  Base::App::Log("Connection way of " + copy.Title() + ": " + Name(way));
}

QString ConnectWay::Label(Way way) {
  switch (way) {
    case Way::Direct: return Tr("직접 연결");
    case Way::Screen: return Tr("화면 보기");
    case Way::Link: return "Pylonar Link";
    case Way::Auto: break;
  }
  return Tr("자동");
}

QString ConnectWay::Description(Way way) {
  switch (way) {
    case Way::Direct: return Tr("이 컴퓨터의 주소로 바로 원격 데스크톱에 연결합니다.");
    case Way::Link: return Tr("연결된 PC의 링크를 거쳐 원격 데스크톱에 연결합니다.");
    case Way::Screen: return Tr("원격 지원 화면으로 그 PC의 화면을 봅니다.");
    case Way::Auto: break;
  }
  return Tr("연결할 때마다 닿을 수 있는 방법을 고릅니다.");
}

ConnectWay::Way ConnectWay::Choose(const Hosts::Host& host, const std::optional<Link::Peer>& device,
                                   const Probe& probe) {
  if (!device) return Way::Direct;
  Way saved = Saved(host);
  if (saved != Way::Auto) return saved;
  std::optional<bool> direct = DirectReachable(*device);
  if (direct == true) return Way::Direct;
  bool reached = false;
  if (!direct) {
    try {
      reached = probe ? probe(host) : PylonarView::ProbeAsync(host);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Connection way: the probe failed: ") + e.what());
    }
  }
  if (reached) return Way::Direct;
  return CarriesRdp(*device) ? Way::Link : Way::Screen;
}

void ConnectWay::Ask(QWidget* owner, Hosts::Vault& vault, const Hosts::Host& host) {
  Way current = Saved(host);
  Modal m(owner, Tr("연결 방법"), QString::fromStdString(host.Title()), WayGlyph, Ui::AccentTone, 440);
  m.HideHeader();
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  Modal* dialog = &m;
  for (Way way : {Way::Auto, Way::Direct, Way::Link, Way::Screen}) {
    bool on = way == current;
    auto* button = new WayButton(on);
    button->setObjectName(QString("way-") + Name(way));
    auto* inner = new QVBoxLayout(button);
    inner->setContentsMargins(12, 9, 12, 9);
    inner->setSpacing(2);
    QString line = on ? SelectedMark + " " + Label(way) : Label(way);
    inner->addWidget(Ui::Text(line, 14, on ? Ui::AccentTone : Ui::TextTone, on ? 600 : 400));
    inner->addWidget(Ui::Text(Description(way), 12, Ui::MutedTone, 400, true));
    QObject::connect(button, &QAbstractButton::clicked, box, [dialog, &vault, host, way, current] {
      if (way != current) Remember(vault, host, way);
      dialog->Close(true);
    });
    v->addWidget(button);
  }
  m.SetContent(box);
  m.ShowModal();
}

}  // namespace Pylonar::UI
