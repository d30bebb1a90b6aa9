#include "main/ui/play/adv_card.h"

#include <algorithm>

#include <QDateTime>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/designs/art/canvas.h"
#include "main/play/adventure/adv_data.h"
#include "main/play/adventure/adv_game.h"
#include "main/play/adventure/adv_texts.h"
#include "main/play/adventure/art/adv_hero.h"
#include "main/play/adventure/art/adv_rest.h"
#include "main/play/adventure/art/adv_sprites.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/adv_card_frame.h"
#include "main/ui/play/adv_pick.h"
#include "main/ui/play/bug_share.h"
#include "main/ui/play/play_picture.h"
#include "platform/clock.h"

namespace Pylonar::UI {

namespace {

using AdvWin::Glyph;
using AdvWin::Q;
using Base::Lang;
using Designs::Brush;

constexpr char32_t CardGlyph = 0x2605;
constexpr const char* NameSeparator = " · ";
constexpr const char* SetsOf = " / ";
constexpr const char* Mark = "PYLONAR";
constexpr const char* SmallMark = "ADVENTURE";
constexpr const char* DatePattern = "yyyy. M. d.";
constexpr const char* NoDate = "—";
constexpr const char* FilePrefix = "pylonar-adventure-";
constexpr const char* FileStamp = "yyyyMMdd-HHmmss";
constexpr const char* FileSuffix = ".png";

QString Num(int64_t n) { return Q(Play::AdvGame::FormatNumber(n)); }

bool& OpenFlag() {
  static bool open = false;
  return open;
}

QFont CardFont(double size, bool bold) {
  QFont f(Ui::Font());
  f.setPixelSize(std::max(1, static_cast<int>(size)));
  f.setWeight(bold ? QFont::Bold : QFont::Normal);
  f.setStyle(QFont::StyleNormal);
  f.setStretch(QFont::Unstretched);
  return f;
}

enum class Align { Left, Centre, Right };

void DrawText(QPainter& p, const QString& text, double size, uint32_t colour, bool bold, double fit, double x,
              double baseline, Align align) {
  if (text.isEmpty()) return;
  const double s = fit > 0 ? AdvCard::FittedSize(text, size, bold, fit) : size;
  const QFont font = CardFont(s, bold);
  const double w = QFontMetricsF(font).horizontalAdvance(text);
  const double left = align == Align::Left ? x : align == Align::Centre ? x - w / 2 : x - w;
  p.setFont(font);
  p.setPen(QColor::fromRgba(colour));
  p.drawText(QPointF(left, baseline), text);
}

void DrawScene(QPainter& p, const Play::AdvState& s, int kind, int z) {
  Designs::PainterCanvas c(p);
  const QRectF area(0, 0, AdvCard::Width, 800);
  Play::AdvSprites::DrawScene(c, area, z, false, 10, 0, Play::AdvScenery::Stars(s));
  const int h = std::max(0, s.HeroClass);
  const bool centred = kind == -1 || (kind >= 8 && kind <= 17);
  const double x = centred ? (108 - Play::AdvHero::BodyWidth(h)) * 0.5 * 10 : 220;
  Play::AdvScenery::DrawActivePet(c, area, s, x, 57, 10, 0, false, false, 1);
  const Brush shadow = Brush::Solid(0xFF000000u, 0.32);
  c.Ellipse(QRectF(x + 20, 572.4, 140, 25.2), &shadow, nullptr);
  Play::AdvHero::Draw(c, Play::AdvHero::LookOf(&s, h), 0, x, 580 - 10 * Play::AdvHero::SpriteHeight(h), 10, false, false,
                      1, 0);
  if ((kind >= 0 && kind <= 7) || kind >= 18) {
    const Play::Spr& boss = Play::AdvData::Sprites().SpecialSheets[static_cast<size_t>(8 + z)];
    const double bx = (92 - boss.Width) * 10.0, t = (boss.Width - 2) * 10.0;
    c.Ellipse(QRectF(bx + 10, 590 - t * 0.09, t, t * 0.18), &shadow, nullptr);
    Play::AdvSprites::DrawSheet(c, boss, bx, 590 - 10.0 * boss.Height, 10);
  }
  if (kind >= 8 && kind <= 17)
    for (int i = 0; i < 9; ++i)
      Play::AdvSprites::DrawSpark(c, ((i * 37 + 9) % 104 + 2) * 10.0, ((i * 13 + 4) % 49 + 3) * 10.0, 10, 0.1);
}

}  // namespace

double AdvCard::FittedSize(const QString& text, double size, bool bold, double maxWidth) {
  double s = size;
  while (s > MinTextSize && QFontMetricsF(CardFont(s, bold)).horizontalAdvance(text) > maxWidth) s -= 2;
  return std::max<double>(s, std::min<double>(size, MinTextSize));
}

double AdvCard::FigureX(int i, int n) {
  const int count = std::max(1, n);
  return (2.0 * i + 1) * 936 / (2.0 * count) + 72;
}

QString AdvCard::PercentText(int64_t n) { return QString::number(n) + QStringLiteral("%"); }

QString AdvCard::DateText(int64_t unixMs, bool placeholder) {
  if (unixMs <= 0) return placeholder ? QString::fromUtf8(NoDate) : QString();
  return QLocale().toString(QDateTime::fromMSecsSinceEpoch(unixMs).date(), QString::fromUtf8(DatePattern));
}

int AdvCard::ZoneOf(const Play::AdvState& s, int kind, int64_t arg) {
  if (kind >= 0 && kind <= 7) return kind;
  if (kind == 8) return 7;
  if (kind >= 9 && kind <= 16) return kind - 9;
  if (kind == 17) return static_cast<int>(std::clamp<int64_t>(arg / 2, 0, 7));
  if (kind >= 18) {
    const int64_t tens = arg / 10;
    return static_cast<int>((tens > 1 ? tens - 1 : 0) % 8);
  }
  if (s.InTower) return (s.Floor >= 2 ? s.Floor - 1 : 0) % 8;
  if (s.Ascended) return 7;
  return std::clamp(s.Zone, 0, 7);
}

QString AdvCard::TitleOf(const Play::AdvState& s, int kind, const std::array<int64_t, 3>& v) {
  if (kind < 0) return Tr("지금의 모험");
  if (kind <= 7) return Q(Lang::TrFormat("{0}지역 {1} 정복", kind + 1, Play::AdvWords::Zone(kind)));
  if (kind == 8) return Tr("이야기의 끝");
  if (kind <= 16) return Q(Lang::TrFormat("{0} 완성", Play::AdvGoals::SetName(kind - 9)));
  if (kind == 17)
    return Q(Lang::TrFormat("첫 전설: {0}", Play::AdvGoals::LegendName(static_cast<int>(std::clamp<int64_t>(v[0], 0, 15)),
                                                                     std::max(0, s.HeroClass))));
  return Q(Lang::TrFormat("탑 {0}층 도달", v[0]));
}

AdvCard::Words AdvCard::WordsOf(const Play::AdvState& s, const std::optional<Play::AdvJournal::Moment>& moment,
                                const std::string& saveName, int64_t nowMs) {
  const int kind = moment ? moment->Kind : -1;
  const std::array<int64_t, 3> v = moment ? std::array<int64_t, 3>{moment->A, moment->B, moment->C}
                                          : Play::AdvJournal::Values(s, -1);
  const int64_t level = kind == 8 ? s.HeroLevel : kind >= 0 && kind <= 7 ? v[0] : v[1];
  const QString time = Tr("플레이 시간"), lv = Tr("레벨"), done = Tr("달성도"), power = Tr("전투력");
  Words w;
  if (kind < 0) w.Stats = {{time, Q(Play::AdvGame::FormatDuration(v[0]))}, {lv, Num(v[1])}, {done, PercentText(v[2])}};
  else if (kind <= 7) w.Stats = {{lv, Num(v[0])}, {power, Num(v[1])}, {Tr("도전 횟수"), Num(v[2])}};
  else if (kind == 8)
    w.Stats = {{time, Q(Play::AdvGame::FormatDuration(v[0]))}, {Tr("처치 수"), Num(v[1])}, {done, PercentText(v[2])}};
  else if (kind <= 16)
    w.Stats = {{Tr("세트"), Num(v[0]) + QString::fromUtf8(SetsOf) + QStringLiteral("8")}, {lv, Num(v[1])}, {done, PercentText(v[2])}};
  else if (kind == 17) w.Stats = {{lv, Num(v[1])}, {power, Num(v[2])}};
  else w.Stats = {{Tr("층"), Num(v[0])}, {lv, Num(v[1])}, {power, Num(v[2])}};
  w.Title = TitleOf(s, kind, v);
  const int h = std::max(0, s.HeroClass);
  w.Subtitle = (saveName.empty() ? QString() : Q(saveName) + QString::fromUtf8(NameSeparator)) +
               Q(Lang::TrFormat("레벨 {0} {1}", level, AdvPick::ClassName(h).toStdString()));
  w.Date = DateText(moment ? moment->TimeMs : nowMs, false);
  return w;
}

QImage AdvCard::Render(const Play::AdvState& s, int kind, int64_t arg, const Words& words) {
  QImage img(Width, Height, QImage::Format_ARGB32_Premultiplied);
  img.setDotsPerMeterX(3780);  // 96 dots per inch
  img.setDotsPerMeterY(3780);
  img.fill(QColor::fromRgba(Back));
  QPainter p(&img);
  p.save();
  p.setClipRect(QRectF(0, 0, Width, 800));
  DrawScene(p, s, kind, ZoneOf(s, kind, arg));
  p.restore();
  QLinearGradient fade(0, 580, 0, 800);
  fade.setColorAt(0, QColor::fromRgba(Back & 0x00FFFFFFu));
  fade.setColorAt(1, QColor::fromRgba(Back));
  p.fillRect(QRectF(0, 580, Width, 220), fade);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  QColor gold = QColor::fromRgba(Gold);
  gold.setAlphaF(0.55);
  p.setPen(QPen(gold, 4));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(22, 22, 1036, 1306), 36, 36);
  DrawText(p, words.Title, 54, 0xFFFFFFFFu, true, 936, 72, 868, Align::Left);
  DrawText(p, words.Subtitle, 34, Soft, false, 936, 72, 930, Align::Left);
  const int n = static_cast<int>(words.Stats.size());
  const double fit = 936.0 / std::max(1, n) - 16;
  for (int i = 0; i < n; ++i) {
    const double x = FigureX(i, n);
    DrawText(p, words.Stats[static_cast<size_t>(i)].second, 66, Gold, true, fit, x, 1080, Align::Centre);
    DrawText(p, words.Stats[static_cast<size_t>(i)].first, 28, Dim, false, fit, x, 1128, Align::Centre);
  }
  QColor rule = QColor::fromRgba(Dim);
  rule.setAlphaF(0.35);
  p.setPen(QPen(rule, 2, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(QPointF(72, 1196), QPointF(1008, 1196));
  if (!words.Date.isEmpty()) DrawText(p, words.Date, 30, Dim, false, 0, 72, 1270, Align::Left);
  DrawText(p, QString::fromUtf8(Mark), 42, 0xFFFFFFFFu, true, 0, 1008, 1258, Align::Right);
  DrawText(p, QString::fromUtf8(SmallMark), 26, Dim, false, 0, 1008, 1298, Align::Right);
  return img;
}

QString AdvCardWin::SuggestedName(int64_t unixMs) {
  return QString::fromUtf8(FilePrefix) + QDateTime::fromMSecsSinceEpoch(unixMs).toString(QString::fromUtf8(FileStamp)) +
         QString::fromUtf8(FileSuffix);
}

void AdvCardWin::Save(QWidget* owner, const Services& services, const QImage& card, TextBlock* status) {
  if (!services.pickFile) return;
  try {
    const auto path = services.pickFile(owner, Tr("카드 저장"), SuggestedName(Sys::UnixMs()));
    if (!path) return;
    QString why;
    if (BugShare::Write(card, QString::fromStdString(path->string()), &why)) {
      status->SetFullText(Tr("카드를 저장했습니다."));
      Base::App::Log("Adventure card: saved");
    } else {
      status->SetFullText(Tr("카드를 저장하지 못했습니다."));
      Base::App::Log("Adventure card: not saved: " + why.toStdString());
    }
  } catch (const std::exception& e) {
    status->SetFullText(Tr("카드를 저장하지 못했습니다."));
    Base::App::Log(std::string("Adventure card: not saved: ") + e.what());
  }
  status->setVisible(true);
}

bool AdvCardWin::Showing() { return OpenFlag(); }

Modal* AdvCardWin::Make(QWidget* owner, const Services& services, const std::optional<Play::AdvJournal::Moment>& moment) {
  if (!services.game || OpenFlag()) return nullptr;
  const Play::AdvState s = services.game->Current();
  const int kind = moment ? moment->Kind : -1;
  const int64_t arg = moment ? moment->A : 0;
  const QImage card =
      AdvCard::Render(s, kind, arg, AdvCard::WordsOf(s, moment, services.game->SaveName(), Sys::UnixMs()));
  return AdvWin::Once(OpenFlag(), [&] {
    auto* m = new Modal(owner, Tr("모험 카드"), {}, Glyph(CardGlyph), std::nullopt, Width);
    auto* body = new QWidget;
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    auto* preview = new Picture(QSize(PreviewWidth, PreviewHeight), [card](QPainter& p, QRectF b) {
      const double r = 12 * Look::CornerScale();
      QPainterPath clip;
      clip.addRoundedRect(b, r, r);
      p.setClipPath(clip);
      p.setRenderHint(QPainter::SmoothPixmapTransform, true);
      p.drawImage(b, card);
    });
    preview->setObjectName("advCardPreview");
    v->addWidget(preview, 0, Qt::AlignHCenter);
    auto* status = Ui::Text(QString(), 12.5, Ui::SubTone);
    status->setObjectName("advCardStatus");
    status->setAlignment(Qt::AlignHCenter);
    status->setVisible(false);
    v->addWidget(status);
    m->SetContent(body);
    m->AddButton(Tr("닫기"), false);
    auto* save = m->AddButton(Tr("카드 저장"), true, [m, services, card, status] { Save(m, services, card, status); },
                              std::nullopt, false);
    save->setObjectName("advCardSave");
    m->setProperty("cardKind", kind);
    return m;
  });
}

void AdvCardWin::Show(QWidget* owner, const Services& services, const std::optional<Play::AdvJournal::Moment>& moment) {
  try {
    std::unique_ptr<Modal> m(Make(owner, services, moment));
    if (m) m->ShowModal();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Adventure card: ") + e.what());
  }
}

QPushButton* AdvCardWin::MomentButton(const Services& services, int kind) {
  if (!services.game) return nullptr;
  std::optional<Play::AdvJournal::Moment> found;
  for (const auto& m : Play::AdvJournal::Moments(services.game->Current()))
    if (m.Kind == kind) {
      found = m;
      break;
    }
  if (!found) return nullptr;
  auto* b = Ui::Button(Tr("카드 만들기"), false);
  b->setObjectName("advCardButton");
  QObject::connect(b, &QPushButton::clicked, b, [b, services, found] {
    QWidget* w = b->window();
    if (!w || w == b) return;
    Show(w, services, found);
  });
  return b;
}

}  // namespace Pylonar::UI
