#include <gtest/gtest.h>

#include <random>

#include <QDir>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QPainter>

#include "main/kit/badge_sprites.h"
#include "main/kit/controls.h"
#include "main/kit/generic.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/layout_clear.h"
#include "main/kit/mark_row.h"
#include "main/kit/ui.h"
#include "main/kit/wrapped_lines_test_support.h"
#include "testsupport/fake_clock.h"

namespace Pylonar::UI {
namespace {

// A rebuild started from a control's own click: the controls of the layout and of a layout
// inside it leave the layout and sight at once, the clicked one lives until its handler has
// returned, and all are gone after the event loop's next turn.
TEST(ControlsTest, AClearedLayoutLetsItsControlsGoOnceTheirHandlersReturn) {
  Tests::KitApp();
  QWidget panel;
  auto* rows = new QVBoxLayout(&panel);
  auto* button = new QPushButton("rebuild");
  auto* inner = new QHBoxLayout;
  auto* nested = new QPushButton("nested");
  inner->addWidget(nested);
  rows->addWidget(button);
  rows->addLayout(inner);
  panel.show();
  QPointer<QPushButton> clicked = button, deep = nested;
  bool aliveInHandler = false;
  QObject::connect(button, &QPushButton::clicked, [&] {
    ClearLayout(rows);
    aliveInHandler = !clicked.isNull() && clicked->isHidden();
  });
  button->click();
  EXPECT_TRUE(aliveInHandler);
  EXPECT_EQ(rows->count(), 0);
  EXPECT_TRUE(deep->isHidden());
  EXPECT_EQ(panel.findChildren<QPushButton*>().size(), 2) << "they stay the panel's children until deleted";
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(clicked.isNull());
  EXPECT_TRUE(deep.isNull());
  ClearLayout(nullptr);
  // Or they leave the panel at once.
  auto* again = new QPushButton("again");
  rows->addWidget(again);
  QPointer<QPushButton> left = again;
  ClearLayout(rows, ClearedControls::LeaveParent);
  EXPECT_TRUE(panel.findChildren<QPushButton*>().isEmpty());
  ASSERT_FALSE(left.isNull());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(left.isNull());
}

// A one-line text block given a new text through setText keeps it over a resize (the font row
// once showed nothing: its empty first text came back), and cuts it only where it is too long.
TEST(ControlsTest, ATextBlockKeepsTheTextItWasLastGiven) {
  Tests::KitApp();
  auto* t = Ui::Text("", 15, Ui::TextTone);
  t->show();
  t->setText("DejaVu Sans");
  t->resize(400, 24);
  EXPECT_EQ(t->text(), "DejaVu Sans");
  EXPECT_EQ(t->FullText(), "DejaVu Sans");
  t->resize(30, 24);
  EXPECT_TRUE(t->Trimmed());
  EXPECT_NE(t->text(), "DejaVu Sans");
  t->resize(400, 24);
  EXPECT_EQ(t->text(), "DejaVu Sans");
  auto* wrapped = Ui::Text("", 13, Ui::TextTone, 400, true);
  wrapped->show();
  wrapped->setText("two words");
  wrapped->resize(200, 40);
  EXPECT_EQ(wrapped->FullText(), "two words");
  EXPECT_EQ(wrapped->text(), "two words");
  delete t;
  delete wrapped;
}

TEST(ControlsTest, SwitchPaintsItsStateAndRaisesEveryChange) {
  Tests::KitApp();
  Switch s("", false);
  s.resize(40, 26);
  std::vector<bool> seen;
  s.Toggled.connect([&](bool on) { seen.push_back(on); });
  QImage off = Tests::Render(&s);
  EXPECT_EQ(off.pixelColor(33, 13).rgb(), Ui::LineTone.Color().rgb());
  s.SetOn(true);  // by code: raised too
  QImage on = Tests::Render(&s);
  EXPECT_EQ(on.pixelColor(6, 13).rgb(), Ui::AccentTone.Color().rgb());
  s.SetOn(true);  // no change, no event
  EXPECT_EQ(seen, std::vector<bool>{true});
}

TEST(ControlsTest, SpinnerTurnsWithTheClock) {
  Tests::KitApp();
  Tests::ScopedFakeClock clock(0);
  EXPECT_DOUBLE_EQ(Spinner::AngleAt(0), 0);
  EXPECT_DOUBLE_EQ(Spinner::AngleAt(225), 90);
  EXPECT_DOUBLE_EQ(Spinner::AngleAt(900), 0);
  Spinner sp;
  sp.resize(34, 34);
  QImage a = Tests::Render(&sp);
  clock->Advance(450);
  QImage b = Tests::Render(&sp);
  EXPECT_NE(a, b);
}

TEST(ControlsTest, KeepWordsJoinsKoreanNeighboursAndKatakanaRuns) {
  EXPECT_EQ(Ui::KeepWords("ab cd"), "ab cd");
  EXPECT_EQ(Ui::KeepWords(QString::fromUtf8("한글 a가")),
            QString::fromUtf8("한\u2060글 a\u2060가"));
  const QString j = QString(QChar(0x2060));
  // Japanese has no spaces between words: its lines break between phrases (a word with its
  // particles and endings), never inside one, so neither "保存" nor "ありません" is split and
  // no small kana, long-vowel mark or closing mark starts a line.
  auto phrases = [&j](std::initializer_list<const char*> parts) {
    QString out;
    for (const char* part : parts) {
      const QList<uint> cps = QString::fromUtf8(part).toUcs4();
      for (qsizetype i = 0; i < cps.size(); ++i) {
        if (i) out += j;
        out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&cps[i]), 1);
      }
    }
    return out;
  };
  EXPECT_EQ(Ui::KeepWords(QString::fromUtf8("保存したコンピューターはありません")),
            phrases({"保存した", "コンピューターは", "ありません"}));
  EXPECT_EQ(Ui::KeepWords(QString::fromUtf8("追加ボタンで最初のコンピューターを保存してください。")),
            phrases({"追加", "ボタンで", "最初の", "コンピューターを", "保存してください。"}));
  EXPECT_EQ(Ui::KeepWords(QString::fromUtf8("サポート担当者には画面のすべてが見えます。")),
            phrases({"サポート", "担当者には", "画面の", "すべてが", "見えます。"}));
  // Chinese breaks between its words, never inside one, and a word of one character stays
  // with its neighbour: "已保存的计算机" may break only after "的", never before a lone "机".
  struct Case {
    const char* text;
    QString kept;
  } cases[] = {
      {"已保存的计算机", QString::fromUtf8("已") + j + "保" + j + "存" + j + "的计" + j + "算" + j + "机"},
      {"没有保存的计算机", QString::fromUtf8("没") + j + "有保" + j + "存" + j + "的计" + j + "算" + j + "机"},
      {"计算机（无法打开）", QString::fromUtf8("计") + j + "算" + j + "机（无" + j + "法打" + j + "开）"},
      {"机", QString::fromUtf8("机")},
  };
  for (const auto& c : cases) EXPECT_EQ(Ui::KeepWords(QString::fromUtf8(c.text)), c.kept) << c.text;
}

// An address in a wrapped text is one word: the Korean warning of the sign-in never breaks
// "https://vm:8444/v1" (once it broke after its colon), at any width of the dialog, while the
// Korean words around it still break between words. The screenshot shows one width.
TEST(ControlsTest, AWrappedTextNeverBreaksAnAddress) {
  Tests::KitApp();
  const QString address = "https://vm:8444/v1";
  const QString text = QString::fromUtf8("https://vm:8444/v1의 인증서는 인증 기관 파일 /etc/pylonar/ca.pem에서 발급되었습니다. "
                                         "그다음 로그인하세요. 주소가 https://vm:8444/v1이고 직접 운영하는 서비스일 때만 계속하세요.");
  std::unique_ptr<TextBlock> block(Ui::Text(text, 13.5, std::nullopt, std::nullopt, true));
  for (int width = 120; width <= 520; width += 4) {
    block->resize(width, block->heightForWidth(width));
    const std::vector<QString> lines = Tests::WrappedLines(block.get());
    QString joined;
    for (const QString& l : lines) joined += l;
    ASSERT_EQ(joined, text) << width;
    int whole = 0;
    for (const QString& l : lines) whole += int(l.count(address));
    EXPECT_EQ(whole, 2) << width << ": an address is cut";
    if (width == 300) {
      QDir().mkpath(PYLONAR_SHOTS);
      block->grab().save(QString(PYLONAR_SHOTS) + "/address-kept-ko.png");
    }
  }
  // Addresses stay whole; the rest of the text is joined as before.
  EXPECT_EQ(Ui::KeepWords("see https://a.b:1/c now"), QString("see h") + QChar(0x2060) + "t" + QChar(0x2060) + "t" + QChar(0x2060) +
                                                           "p" + QChar(0x2060) + "s" + QChar(0x2060) + ":" + QChar(0x2060) + "/" +
                                                           QChar(0x2060) + "/" + QChar(0x2060) + "a" + QChar(0x2060) + "." +
                                                           QChar(0x2060) + "b" + QChar(0x2060) + ":" + QChar(0x2060) + "1" +
                                                           QChar(0x2060) + "/" + QChar(0x2060) + "c now");
  EXPECT_EQ(Ui::KeepWords("a time 10:30 stays"), QString("a time 10:30 stays"));
}

TEST(ControlsTest, MarkRowHidesWhatDoesNotFit) {
  struct Case {
    std::vector<int> widths;
    double w;
    std::vector<bool> want;
  } cases[] = {
      {{120}, 100, {true}},                              // the first always counts
      {{40, 40, 20}, 100.5, {true, true, true}},         // ends within half a unit
      {{40, 50, 30, 5}, 100, {true, true, false, false}},  // after one misses, none count
      {{}, 100, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkRow::Counting(c.widths, c.w), c.want);
}

TEST(ControlsTest, BadgeSpritesDrawWholeCellsCentred) {
  EXPECT_EQ(BadgeSprites::CellOf(140, 100), 10);
  EXPECT_EQ(BadgeSprites::CellOf(150, 100), 10);
  EXPECT_EQ(BadgeSprites::CellOf(7, 5), 1);
  QImage img(150, 100, QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    BadgeSprites::Draw(p, QRectF(0, 0, 150, 100), 0);
    BadgeSprites::Draw(p, QRectF(0, 0, 150, 100), 5);  // nothing
  }
  EXPECT_EQ(qAlpha(img.pixel(2, 50)), 0);             // the 5-unit margin
  EXPECT_EQ(img.pixel(5 + 3 * 10 + 2, 2), 0xFF2B2F2Au);  // K at row 0, column 3
}

TEST(ControlsTest, FileSortAndWeightedPicks) {
  struct F {
    std::string name;
    bool folder;
    int64_t size;
  };
  std::vector<F> files = {{"b", false, 5}, {"a", false, 5}, {"z", true, 0}, {"c", false, 9}};
  auto sorted = FileSort<F>(files, [](const F& f) { return f.folder; }, [](const F& f) { return f.name; },
                            [](const F& f) { return f.size; }, [](const F&) { return 0; }, FileSortOrder::Parse("size-"));
  std::string order;
  for (auto& f : sorted) order += f.name;
  EXPECT_EQ(order, "zcab");  // folders first, size descending, then name ascending

  std::mt19937 rng(1);
  int picked = -1;
  EXPECT_FALSE(TryWeightedPick(rng, std::vector<int>{1, 2}, {0, 0}, picked));
  EXPECT_EQ(picked, 0);
  EXPECT_FALSE(TryWeightedPick(rng, std::vector<int>{}, {}, picked));
  std::map<int, int> counts;
  for (int i = 0; i < 3000; ++i) counts[WeightedPick(rng, std::vector<int>{1, 2, 3}, {1, 0, 3})]++;
  EXPECT_EQ(counts[2], 0);
  EXPECT_NEAR(counts[3] / 3000.0, 0.75, 0.05);
}

}  // namespace
}  // namespace Pylonar::UI
