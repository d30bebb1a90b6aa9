/*
 * Builds two modal dialogs: the record of the world trip and, opened by pressing a stop in it, the
 * details of one city. The record takes the trip's state once and hands it to static builders for
 * the map, distance bars, stops, medals and home picker, so these parts agree with one another;
 * the travel card gets the feed itself. Drawing callbacks run later, at paint time, and therefore
 * capture their values by copy. Show() owns a dialog for as long as it is on screen, while Build()
 * leaves it to the caller.
 */
#include "main/ui/play/trip_record.h"

#include <cmath>
#include <ctime>
#include <limits>
#include <memory>

#include <QComboBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/designs/art/camp_skin_widgets.h"
#include "main/designs/art/canvas.h"
#include "main/play/time/art/trip_world_art.h"
#include "main/play/time/trip_views.h"
#include "main/kit/flow_layout.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

namespace {
using Designs::Brush;
using Designs::Canvas;
using Designs::Drawn;
using Play::Time::WorldArt;
using Play::Time::TripState;
using Play::Time::TripTables;
using Play::Time::TripViews;

const QString Glyph = QString(QChar(0x2295));

QString TrText(const char* text) { return QString::fromStdString(Base::Lang::Tr(text)); }

// The mode has to be a valid index into the table. A colour that can't be parsed falls back to the
// one used for the way ahead.
uint32_t ModeColour(int mode) {
  return Ui::ParseColour(TripTables::Modes()[static_cast<size_t>(mode)].Color).value_or(WorldArt::Ahead);
}

QWidget* ModeIcon(int mode) {
  return new Drawn(QSize(18, 18), [mode](Canvas& c, QRectF) {
    WorldArt::DrawModeIcon(c, mode, {9, 9}, 18, ModeColour(mode), 1, 0);
  });
}

TextBlock* Heading(const char* text) { return Ui::Text(TrText(text), 13.5); }

TextBlock* Note(const QString& text) {
  auto* t = Ui::Text(text, 13, Ui::SubTone, std::nullopt, true);
  t->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return t;
}

QVBoxLayout* Stack(QWidget* w, int spacing) {
  auto* l = new QVBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  return l;
}

QHBoxLayout* Row(QWidget* w, int spacing) {
  auto* l = new QHBoxLayout(w);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(spacing);
  return l;
}

// A stop's cell: a press opens the city's dialog over the cell's window.
class StopCell final : public QFrame {
 public:
  StopCell(std::function<void(QWidget*)> open) : open_(std::move(open)) { setCursor(Qt::PointingHandCursor); }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // The cell sits deep inside the scroll area; the dialog needs the window around it as owner,
    // not the cell.
    QWidget* top = window();
    if (top && top->isWindow() && open_) open_(top);
  }

 private:
  std::function<void(QWidget*)> open_;
};

QString LocalTime(int64_t unixMs) {
  // The division drops the milliseconds: 1700000000999 becomes 1700000000 seconds. localtime_r
  // fills the local struct, not the buffer that localtime shares between threads.
  const std::time_t t = static_cast<std::time_t>(unixMs / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
  return QString::fromLatin1(buf);
}
}  // namespace

QString TravelRecord::Title() { return TrText("세계 일주 기록"); }

QString TravelRecord::Summary(const TripState& s) { return QString::fromStdString(TripViews::Summary(s)); }

// Paints from back to front: ground, land, legs, city discs, pin. The discs cover the ends of the
// legs and the pin stays visible above everything else.
void TravelRecord::DrawRouteMap(Canvas& c, const QRectF& r, const TripState& s, bool light) {
  c.Fill(r, Brush::Solid(light ? MapLight : MapDark), 12);
  const QRectF inner = r.adjusted(6, 6, -6, -6);
  // The margin takes 6 from each side, so a map 12 or less wide or high shows its ground alone.
  if (inner.width() <= 0 || inner.height() <= 0) return;
  const uint32_t trail = light ? WorldArt::Trail : WorldArt::TrailDark;
  WorldArt::DrawLand(c, inner, trail, 0.22, 7, 1.3);
  const int n = TripTables::CityCount, leg = s.Leg();
  for (int i = 0; i < n; ++i) {
    // Leg i joins stop i to stop i + 1, so the last leg asks for CityAt(n), one past the cities
    // drawn as discs. With leg = 2, legs 0 and 1 are drawn as travelled, 2 in part, and 3 onwards
    // as still ahead.
    const int from = s.CityAt(i), to = s.CityAt(i + 1);
    if (i < leg) {
      WorldArt::DrawLeg(c, inner, from, to, trail, 2.2, false, 1, 1);
    } else if (i == leg) {
      // The whole leg goes down first in the colour of the way ahead, then the travelled fraction
      // over it; in the other order the thin line would run across the trail.
      WorldArt::DrawLeg(c, inner, from, to, WorldArt::Ahead, 1.4, true, 1, 0.8);
      WorldArt::DrawLeg(c, inner, from, to, trail, 2.2, false, TripViews::LegFraction(s), 1);
    } else {
      WorldArt::DrawLeg(c, inner, from, to, WorldArt::Ahead, 1.4, true, 1, 0.8);
    }
  }
  for (int i = 0; i < n; ++i) {
    const auto& city = TripTables::Cities()[static_cast<size_t>(s.CityAt(i))];
    // The city where the current leg began has i == leg, so it counts as visited; the colour
    // changes with the next one.
    c.Disc(WorldArt::Project(inner, city.Lat, city.Lon), 2.8, Brush::Solid(i > leg ? WorldArt::Ahead : WorldArt::Stop));
  }
  WorldArt::DrawPin(c, WorldArt::Position(inner, s), 20, light ? WorldArt::Pin : WorldArt::Stop, true, 1);
}

// The state is captured by value, so the map keeps showing the moment the dialog was built, even
// when it is repainted later.
QWidget* TravelRecord::RouteMap(const TripState& s, bool light, int width, int height) {
  auto* map = new Drawn(QSize(width, height), [s, light](Canvas& c, QRectF r) { DrawRouteMap(c, r, s, light); });
  map->setObjectName("tripRouteMap");
  return map;
}

QWidget* TravelRecord::ModeBars(const TripState& s) {
  auto* box = new QWidget;
  box->setObjectName("tripModeBars");
  auto* stack = Stack(box, 4);
  const std::vector<int> order = TripViews::ModeBarOrder(s);
  // Returning here also keeps the code below from dividing by the longest distance when there are
  // no bars.
  if (order.empty()) {
    // A fixed placeholder, the same in every language.
    stack->addWidget(Ui::Text(QString::fromUtf8("\u2014"), 13, Ui::SubTone));
    return box;
  }
  const double longest = static_cast<double>(TripViews::LongestBar(s));
  for (int m : order) {
    const int64_t metres = (*s.ModeMeters)[static_cast<size_t>(m)];
    auto* line = new QWidget;
    auto* row = Row(line, 6);
    row->addWidget(ModeIcon(m), 0, Qt::AlignVCenter);
    auto* name = Ui::Text(QString::fromStdString(TripViews::ModeName(m)), 13);
    name->setFixedWidth(96);
    row->addWidget(name, 0, Qt::AlignVCenter);
    // The bars are relative to the longest one and not to the total: with 4000 m as the longest,
    // 1000 m gives a share of 0.25 and a bar of 90 out of 360.
    const double share = static_cast<double>(metres) / longest;
    const uint32_t colour = ModeColour(m);
    row->addWidget(new Drawn(QSize(360, 10),
                             [colour, share](Canvas& c, QRectF) {
                               // A faint track over the full width comes first, so that short bars
                               // can still be judged against the longest.
                               c.Fill(QRectF(0, 1, 360, 8), Brush::Solid(colour, 0.15), 4);
                               c.Fill(QRectF(0, 1, 360 * share, 8), Brush::Solid(colour), 4);
                             }),
                   0, Qt::AlignVCenter);
    row->addWidget(Ui::Text(QString::fromStdString(Play::Time::PlayLive::FormatKm(metres, 1)), 12, Ui::SubTone), 0,
                   Qt::AlignVCenter);
    row->addStretch(1);
    stack->addWidget(line);
  }
  return box;
}

QWidget* TravelRecord::Stops(const TripState& s, const TripRecordServices& services) {
  auto* box = new QWidget;
  box->setObjectName("tripStops");
  auto* flow = new FlowLayout(box, 0);
  flow->setContentsMargins(0, 0, 0, 0);
  // Counts arrivals: stop i is the end of leg i - 1. The lap's starting point, stop 0, therefore
  // gets no cell as such.
  for (int i = 1; i <= TripTables::CityCount; ++i) {
    const int city = s.CityAt(i);
    const bool reached = TripViews::StopReached(s, i);
    // Runs on a press, long after this function has returned, so the city, its state and the
    // services are held by value.
    auto* cell = new StopCell([city, reached, services](QWidget* owner) {
      TravelCityWin::Show(owner, city, reached, services);
    });
    cell->setObjectName("tripStop");
    cell->setProperty("reached", reached);
    const int radius = static_cast<int>(std::lround(10 * Look::CornerScale()));
    const QColor card = QColor::fromRgba(Tone::Resolve(Ui::CardTone));
    // The selector names the cell's object name, which keeps background and margin off the frames
    // and labels inside it; renaming the cell would lose the style. A corner scale of 0.75 gives
    // 7.5, rounded to 8.
    cell->setStyleSheet(QString("QFrame#tripStop { background: %1; border-radius: %2px; margin: 0 6px 6px 0; }")
                            .arg(card.name(QColor::HexArgb))
                            .arg(radius));
    auto* stack = Stack(cell, 2);
    // Replaces the zero margins set by Stack. Right and bottom are 6 larger than left and top, the
    // same 6 that the style sheet leaves free outside the card on those sides.
    stack->setContentsMargins(4, 6, 10, 12);
    const uint32_t colour = reached ? WorldArt::Stop : WorldArt::Ahead;
    const double opacity = reached ? 1 : 0.5;
    stack->addWidget(new Drawn(QSize(34, 34),
                               [colour, opacity](Canvas& c, QRectF) {
                                 WorldArt::DrawCityStamp(c, {17, 17}, 16, colour, opacity);
                               }),
                     0, Qt::AlignHCenter);
    auto* name = Ui::Text(QString::fromStdString(TripViews::CityName(city)), 12,
                          reached ? Ui::TextTone : Ui::SubTone, reached ? 700 : 400);
    name->setAlignment(Qt::AlignCenter);
    name->setFixedWidth(92);
    stack->addWidget(name);
    flow->addWidget(cell);
  }
  return box;
}

QWidget* TravelRecord::LapMedals(int64_t laps) {
  auto* box = new QWidget;
  box->setObjectName("tripMedals");
  auto* row = Row(box, 10);
  if (laps < 1) {
    row->addWidget(Ui::Text(TrText("아직 마친 세계 일주가 없습니다"), 13, Ui::SubTone));
    row->addStretch(1);
    return box;
  }
  for (int n = 1; n <= TripViews::MedalsShown(laps); ++n) {
    // The lap number goes through LapIndex and is not used directly, since laps count from 1 while
    // the colours are an array.
    const int index = TripTables::LapIndex(n);
    auto* medal = new QWidget;
    medal->setObjectName("tripMedal");
    auto* stack = Stack(medal, 2);
    const uint32_t colour =
        Ui::ParseColour(TripTables::LapColors()[static_cast<size_t>(index)]).value_or(WorldArt::Stop);
    stack->addWidget(new Drawn(QSize(32, 32),
                               [colour](Canvas& c, QRectF) { WorldArt::DrawLapMedal(c, {16, 16}, 16, colour, 1); }),
                     0, Qt::AlignHCenter);
    auto* title = Ui::Text(QString::fromStdString(TripViews::LapTitle(n)), 10.5);
    title->setAlignment(Qt::AlignHCenter);
    stack->addWidget(title, 0, Qt::AlignHCenter);
    row->addWidget(medal);
  }
  // Laps beyond the medals shown are summed up in one "+n", so the row doesn't grow with the
  // number of laps.
  if (const int64_t more = TripViews::MedalOverflow(laps); more > 0) {
    auto* rest = Ui::Text(QString("+%1").arg(more), 13, std::nullopt, 700);
    rest->setObjectName("tripMedalsMore");
    row->addWidget(rest, 0, Qt::AlignVCenter);
  }
  row->addStretch(1);
  return box;
}

QWidget* TravelRecord::HomePicker(const TripState& s, std::function<void(int)> setHome) {
  auto* box = new QWidget;
  box->setObjectName("tripHomePicker");
  auto* stack = Stack(box, 4);
  stack->addWidget(Heading("출발 도시"));
  stack->addWidget(Ui::Text(TrText("첫 1 km를 가기 전까지 출발 도시를 바꿀 수 있습니다"), 12, Ui::SubTone, std::nullopt, true));
  auto* combo = new QComboBox;
  combo->setObjectName("tripHomeCombo");
  combo->setFont(Ui::FontOf(13));
  combo->setFixedWidth(220);
  for (int i = 0; i < TripTables::CityCount; ++i) combo->addItem(QString::fromStdString(TripViews::CityName(i)));
  combo->setCurrentIndex(TripViews::HomeEntry(s));
  // Connected after the list is filled and the present home selected. Both can change the current
  // index, and connecting earlier would report a new home just because the record was opened.
  QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [setHome](int index) {
    // Qt reports -1 when nothing is selected, which is no city.
    if (index >= 0 && setHome) setHome(index);
  });
  stack->addWidget(combo, 0, Qt::AlignLeft);
  return box;
}

// Returns a dialog that has not been shown yet. Without a state source it is built from a default
// TripState, so the record still opens.
Modal* TravelRecord::Build(QWidget* owner, const TripRecordServices& services) {
  const TripState s = services.feed.state ? services.feed.state() : TripState{};
  const bool light = Look::Current()->IsLight();
  auto* dialog = new Modal(owner, Title(), {}, Glyph, std::nullopt, 680);
  dialog->setObjectName("tripRecord");
  auto* content = new QWidget;
  auto* stack = Stack(content, 8);
  stack->addWidget(Ui::Text(Summary(s), 14, Ui::StrongTone));
  stack->addWidget(Ui::Points(TrText("세션을 연 채 PC를 쓰는 동안 여행자가 세계를 돕니다. 이동 수단은 세 시간마다 바뀝니다."),
                              12.5, Ui::SubTone));
  auto* scroll = new QScrollArea;
  scroll->setObjectName("tripRecordScroll");
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // With a resizable inner widget and no sideways scrolling, the content takes the width of the
  // view and the stops wrap onto more rows.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(500);
  auto* inner = new QWidget;
  auto* list = Stack(inner, 8);
  list->addWidget(RouteMap(s, light, 620, 290));
  // A negative mode means that there is no means of travel to index, so the card is left out.
  if (s.Mode >= 0) {
    auto* card = new ::Pylonar::Play::Time::TravelCard(services.feed);
    // NaN stands for no fixed width, so the expanding policy below can stretch the card across the
    // list.
    card->FixedWidth = std::numeric_limits<double>::quiet_NaN();
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    list->addWidget(card);
  }
  list->addWidget(Heading("이동 수단별 거리"));
  list->addWidget(ModeBars(s));
  list->addWidget(Heading("이번 바퀴의 도시"));
  list->addWidget(Stops(s, services));
  list->addWidget(Heading("세계 일주 메달"));
  list->addWidget(LapMedals(s.Laps()));
  // Decided once from the state read at the start: the picker neither appears nor disappears while
  // the dialog is open.
  if (s.Meters < Play::Time::Trip::HomeChangeBelowMeters) list->addWidget(HomePicker(s, services.setHome));
  list->addStretch(1);
  scroll->setWidget(inner);
  stack->addWidget(scroll);
  dialog->SetContent(content);
  dialog->AddButton(TrText("닫기"), true);
  return dialog;
}

void TravelRecord::Show(QWidget* owner, const TripRecordServices& services) {
  // The pointer deletes the dialog when ShowModal() returns, so nothing may keep a pointer to its
  // widgets beyond this call.
  std::unique_ptr<Modal> dialog(Build(owner, services));
  dialog->ShowModal();
}

Modal* TravelCityWin::Build(QWidget* owner, int city, bool reached, const TripRecordServices& services) {
  const auto& c = TripTables::Cities()[static_cast<size_t>(std::clamp(city, 0, TripTables::CityCount - 1))];
  // Visits are looked up by the city's own id and not by its place in the table. Without a visit
  // source the dialog treats the city as having no recorded visit.
  const std::optional<Play::Time::TripVisits::Visit> visit = services.visit ? services.visit(c.Id) : std::nullopt;
  auto* dialog = new Modal(owner, QString::fromStdString(TripViews::CityName(city)), {}, Glyph, std::nullopt, 380);
  dialog->setObjectName("tripCity");
  // A recorded visit colours the stamp even when this lap has not come to the city yet, and
  // reaching it in this lap is enough without a record.
  const uint32_t colour = reached || visit ? WorldArt::Stop : WorldArt::Ahead;
  dialog->SetBadge(new Drawn(QSize(38, 38), [colour](Canvas& cv, QRectF) {
    WorldArt::DrawCityStamp(cv, {19, 19}, 17, colour, 1);
  }));
  auto* content = new QWidget;
  auto* stack = Stack(content, 8);
  if (const std::string detail = TripViews::CityDetail(city); !detail.empty())
    stack->addWidget(Ui::Text(QString::fromStdString(detail), 14, Ui::TextTone, std::nullopt, true));
  // Without a record the note depends on this lap: passed through, or not been there yet. With
  // one, the first arrival, the means of travel and the number of visits follow.
  if (!visit) {
    stack->addWidget(Note(reached ? TrText("이번 바퀴에서 지나온 도시입니다") : TrText("아직 가 보지 않은 도시입니다")));
  } else {
    stack->addWidget(
        Note(QString::fromStdString(Base::Lang::TrFormat("처음 도착: {0}", LocalTime(visit->FirstMs).toStdString()))));
    // ModeIcon uses the mode as a table index, so a value outside the table drops this line; the
    // date and the count are still shown.
    if (visit->Mode >= 0 && visit->Mode < TripTables::ModeCount) {
      auto* line = new QWidget;
      line->setObjectName("tripCityMode");
      auto* row = Row(line, 6);
      row->addWidget(ModeIcon(visit->Mode));
      row->addWidget(Note(QString::fromStdString(Base::Lang::TrFormat(
          "{0}(으)로 도착", TripViews::ModeName(visit->Mode)))));
      row->addStretch(1);
      stack->addWidget(line);
    }
    stack->addWidget(Note(QString::fromStdString(Base::Lang::TrFormat("방문 {0}번", visit->Count))));
  }
  dialog->SetContent(content);
  dialog->AddButton(TrText("닫기"), true);
  return dialog;
}

void TravelCityWin::Show(QWidget* owner, int city, bool reached, const TripRecordServices& services) {
  std::unique_ptr<Modal> dialog(Build(owner, city, reached, services));
  dialog->ShowModal();
}

}  // namespace Pylonar::UI
