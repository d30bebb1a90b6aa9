/*
 * Turns the state of a Web::PlayTogether service into Qt widgets and passes the user's switch
 * changes back to it. The texts come from functions that keep no state, so the live widgets only
 * fetch fresh data and set the result. The status line polls once a second, while the voice
 * section waits for a signal; after the first fill, both ask alive before they touch their
 * widgets. The widgets hold the service by reference, so it must outlive them.
 */
#include "main/ui/play_together/play_friend_extras.h"

#include <QPainter>
#include <QVBoxLayout>


#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/codes/qr_module.h"
#include "main/kit/controls.h"
#include "main/kit/look.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {
namespace {

// Stands in for a delay or loss whose value is negative.
constexpr const char* Dash = "–";
constexpr const char* Separator = " · ";

}  // namespace

// Width and height count modules, not pixels. The bits run row by row and must number width x
// height, since At() does not check its range.
QrView::QrView(int width, int height, std::vector<bool> bits, QWidget* parent)
    : QWidget(parent), width_(width), height_(height), bits_(std::move(bits)) {}

// The smaller ratio keeps the modules square and the whole code inside the view: 29 modules in 192
// x 192 px give about 6.62 px each.
double QrView::ModuleSize() const {
  if (width_ <= 0 || height_ <= 0) return 0;
  return std::min(static_cast<double>(width()) / width_, static_cast<double>(height()) / height_);
}

void QrView::paintEvent(QPaintEvent*) {
  const double m = ModuleSize();
  if (m <= 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  // A module size such as 6.62 px puts edges between pixels, so each square is drawn 0.4 px larger
  // to close thin white gaps that could spoil scanning.
  for (int i = 0; i < height_; ++i)
    for (int j = 0; j < width_; ++j)
      if (At(j, i)) p.fillRect(QRectF(j * m, i * m, m + 0.4, m + 0.4), Qt::black);
}

QWidget* PlayFriendExtras::Qr(const std::string& text, int size) {
  auto* card = new QWidget;
  card->setObjectName("playQrCard");
  card->setFixedSize(size, size);
  const int radius = static_cast<int>(6 * Look::CornerScale());
  card->setStyleSheet(QString("#playQrCard { background: white; border-radius: %1px; }").arg(radius));
  auto* box = new QVBoxLayout(card);
  box->setContentsMargins(4, 4, 4, 4);
  try {
    // Only bits.cells is moved, so width and height can be read in the same call. An exception is
    // logged and goes no further, so the caller still gets a card.
    Codes::QrBits bits = Codes::Qr().Write(text, 1);
    auto* view = new QrView(bits.width, bits.height, std::move(bits.cells));
    view->setObjectName("playQr");
    box->addWidget(view);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("play together: the QR code was not made: ") + e.what());
  }
  return card;
}

// "123456789" becomes "123 456 789". The last group takes whatever follows the sixth character, so
// a longer code loses nothing.
QString PlayFriendExtras::GroupedCode(const std::string& code) {
  QString c = Q(code);
  return c.left(3) + " " + c.mid(3, 3) + " " + c.mid(6);
}

QString PlayFriendExtras::ShareText(const std::string& link, const std::string& code, int minutes) {
  return Q(Base::Lang::TrFormat("같이 게임해요! 이 링크를 여세요: {0} (코드 {1}, {2}분 동안 유효)",
                                {link, GroupedCode(code).toStdString(), minutes}));
}

PlayFriendExtras::Line PlayFriendExtras::StatsText(const std::optional<Web::FriendRoster::Report>& s, int sessionRate,
                                                   bool voiceOn) {
  Line line;
  if (s) {
    const std::string delay = s->delayMs < 0 ? std::string(Dash) : std::to_string(s->delayMs) + " ms";
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", sessionRate / 1000.0);
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.1f%%", s->percent);
    const std::string loss = s->percent < 0 ? std::string(Dash) : std::string(percent);
    line.text = Q(Base::Lang::TrFormat("{0} fps · 지연 {1} · 손실 {2} · {3} Mbps", {s->rate, delay, loss, std::string(rate)}));
    // 1 to 29 fps is poor, but 0 fps alone is not; a loss of 3 % or more is. A negative loss shows
    // as a dash and never counts as poor.
    line.danger = (s->rate >= 1 && s->rate <= 29) || s->percent >= 3;
  } else {
    line.text = Q(Base::Lang::Tr("연결 상태를 기다리는 중"));
  }
  if (voiceOn) line.text += Separator + Q(Base::Lang::Tr("음성 켬"));
  return line;
}

TextBlock* PlayFriendExtras::StatsLine(Web::PlayTogether& service, int number, Alive alive) {
  auto* text = Ui::Text("", 13, Ui::SubTone, std::nullopt, true);
  text->setObjectName("playStats");
  // The row is copied so that it can be used after the loop. A participant who is no longer listed
  // gets the waiting text.
  auto update = [&service, number, text] {
    std::optional<Web::FriendRoster::Row> row;
    for (const auto& r : service.Rows())
      if (r.number == number) {
        row = r;
        break;
      }
    const Line line = StatsText(row ? row->status : std::nullopt, service.SessionRate(), row && row->voiceOn);
    text->SetFullText(line.text);
    text->SetTone(line.danger ? Ui::DangerTone : Ui::SubTone);
  };
  update();
  auto timer = std::make_shared<UiTimer>();
  // The timer's own callback holds it weakly, since a strong pointer there would keep the timer
  // alive for good. The destroyed connection below holds the strong one.
  std::weak_ptr<UiTimer> weak = timer;
  timer->Start(1000, 1000, [weak, alive, update] {
    // An empty alive counts as not alive, so the line then keeps its first text.
    if (!alive || !alive()) {
      if (auto t = weak.lock()) t->Stop();
      return;
    }
    update();
  });
  QObject::connect(text, &QObject::destroyed, [timer] { timer->Stop(); });
  return text;
}

// The failed, disconnected and closed states are tested first and so win over anyConnected. Any
// other state without a connection gives an empty text.
QString PlayFriendExtras::VoiceStateText(const Web::VoiceStatus& s) {
  if (s.state == Web::FriendRoster::FailedState) return Q(Base::Lang::Tr("음성 연결에 실패했습니다"));
  if (s.state == Web::FriendRoster::DisconnectedState) return Q(Base::Lang::Tr("음성 연결이 끊겼습니다"));
  if (s.state == Web::FriendRoster::ClosedState) return Q(Base::Lang::Tr("음성이 꺼졌습니다"));
  if (s.anyConnected) return Q(Base::Lang::Tr("음성 연결됨"));
  return {};
}

QWidget* PlayFriendExtras::VoiceSection(Web::PlayTogether& service, Alive alive) {
  auto* stack = new QWidget;
  auto* box = new QVBoxLayout(stack);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(4);
  auto* sw = new Switch(Q(Base::Lang::Tr("이 PC에서 말하기")), service.Voice().on);
  sw->setObjectName("playVoice");
  auto* state = Ui::Text("", 12.5, Ui::SubTone);
  state->setObjectName("playVoiceState");
  box->addWidget(sw);
  box->addWidget(state);
  // Set while refresh() moves the switch, so that the service's own state is not sent back to it
  // as a user's choice.
  auto refreshing = std::make_shared<bool>(false);
  sw->Toggled.connect([&service, refreshing](bool on) {
    if (!*refreshing) service.SetVoice(on);
  });
  auto refresh = [&service, sw, state, refreshing] {
    const auto status = service.Voice();
    *refreshing = true;
    sw->SetOn(status.on);
    *refreshing = false;
    state->SetFullText(VoiceStateText(status));
  };
  refresh();
  // The holder is made before the connection, so the slot can capture it and end its own
  // connection.
  auto connection = std::make_shared<boost::signals2::scoped_connection>();
  *connection = service.VoiceChanged.connect([alive, refresh, connection] {
    if (alive && alive())
      refresh();
    else
      connection->disconnect();
  });
  QObject::connect(sw, &QObject::destroyed, [connection] { connection->disconnect(); });
  return Ui::Field(Q(Base::Lang::Tr("음성")), stack, Q(Base::Lang::Tr("친구와 브라우저로 대화합니다")));
}

// The switch reads the service once, when it is built; after that, changes go only from the switch
// to the service.
QWidget* PlayFriendExtras::PointerRow(Web::PlayTogether& service) {
  auto* sw = new Switch(Q(Base::Lang::Tr("친구가 마우스를 쓸 수 있음")), service.FriendsMayPoint());
  sw->setObjectName("playPointer");
  sw->Toggled.connect([&service](bool on) { service.SetFriendsMayPoint(on); });
  return Ui::Field(Q(Base::Lang::Tr("마우스")), sw, Q(Base::Lang::Tr("게임 창 안에서만 움직이고 누를 수 있습니다")));
}

}  // namespace Pylonar::UI
