/*
 * Paints one page of the bug collection into a fixed-size picture and offers it in a modal dialog
 * that can save it as a PNG. Show renders once and gives that same picture to the preview and to
 * the save button, so the saved file matches what was on screen even if the log changes meanwhile.
 * A plain flag shared by the whole file keeps a second dialog from opening; it has no lock, which
 * is why the calls belong on the UI thread.
 */
#include "main/ui/play/bug_share.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QSaveFile>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/designs/art/canvas.h"
#include "main/kit/qt_text.h"
#include "main/play/bugs/art/bug_case.h"
#include "main/play/bugs/bug_kinds.h"
#include "main/play/bugs/bug_labels.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/ui/play/bug_room.h"

namespace Pylonar::UI {

using Play::Bugs::BugCase;
using Play::Bugs::CaseGeo;
namespace Labels = Play::Bugs::BugLabels;

namespace {

bool ShareShowing = false;

// The pixel size replaces whatever size the kit's font carries, so the text keeps its proportion
// to the 1080-pixel picture. Fractions are cut off: 12.5 would become 12.
QFont FontOf(double size, int weight) {
  QFont font = Ui::FontOf(size, weight);
  font.setPixelSize(int(size));
  return font;
}

// One line centred across the picture with its top at y.
void Centred(Designs::Canvas& c, const QString& text, double size, int weight, uint32_t colour, double y) {
  // The canvas places text by its centre, so half the font's height is added to turn the top edge
  // y into the middle of the line.
  const QFont font = FontOf(size, weight);
  c.Text(text, font, QPointF(BugShare::Width / 2.0, y + QFontMetricsF(font).height() / 2), colour, 0);
}

// The picture at 40 %, rounded.
class Preview final : public QWidget {
 public:
  explicit Preview(const QImage& picture) : picture_(picture) { setFixedSize(432, 540); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    const double r = 12 * Look::CornerScale();
    clip.addRoundedRect(QRectF(rect()), r, r);
    p.setClipPath(clip);
    p.drawImage(QRectF(rect()), picture_);
  }

 private:
  QImage picture_;
};

}  // namespace

QImage BugShare::Render(int page, const Play::Bugs::BugLog& log) {
  QImage picture(Width, Height, QImage::Format_ARGB32_Premultiplied);
  // 3780 dots per metre is 96 dpi (96 / 0.0254 ≈ 3780), set so that the picture's resolution does
  // not depend on the screen.
  picture.setDotsPerMeterX(3780);
  picture.setDotsPerMeterY(3780);
  const BugRoom::Ink light;  // the light look's colours, whatever the program shows
  QPainter p(&picture);
  Designs::PainterCanvas c(p);
  c.Fill(QRectF(0, 0, Width, Height), Designs::Brush::Vertical({{0, light.Top()}, {1, light.Bottom()}}));
  Centred(c, Q(Base::Lang::TrFormat("곤충 {0} / {1}종 모음", {log.KindsCaught(), Play::Bugs::BugKinds::Count})), 58, 800,
          light.Accent(), 60);
  Centred(c, Q(Labels::GroupTitle(page)), 32, 700, light.Muted(), 150);
  const CaseGeo geo(4, 3, true);
  // The height the case takes when scaled to a width of 960. The draw below centres it in the band
  // from y 230 to 1250: a height of 720 would start at (1020 − 720) / 2 + 230 = 380 and leave 150
  // free above and below.
  const double e = 960 * geo.Height() / geo.Width();
  const auto labels = Labels::CaseLabels(page, log);
  BugCase::Draw(c, geo, Labels::GroupIds(page), log, {60, (1020 - e) / 2 + 230}, 960, &labels, true, -1, page + 3);
  const QString mark = Tr("Pylonar 곤충 채집");
  const QFont font = FontOf(26, 700);
  const QFontMetricsF m(font);
  // Text is placed by its centre, so half its width and height are taken off to put its right edge
  // 48 pixels and its bottom edge 36 pixels from the picture's corner.
  c.Text(mark, font, QPointF(Width - 48 - m.horizontalAdvance(mark) / 2, Height - 36 - m.height() / 2), 0x99EEEAE2u, 0);
  return picture;
}

bool BugShare::Showing() { return ShareShowing; }

QString BugShare::SuggestedName() {
  return "pylonar-bugs-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss") + ".png";
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a failure on the way
// leaves an earlier file at the path untouched. The reason is set only on failure, and why must
// not be null.
bool BugShare::Write(const QImage& picture, const QString& path, QString* why) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    *why = file.errorString();
    return false;
  }
  if (!picture.save(&file, "PNG")) {
    *why = file.errorString().isEmpty() ? QStringLiteral("the picture could not be written") : file.errorString();
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) {
    *why = file.errorString();
    return false;
  }
  return true;
}

void BugShare::Show(QWidget* owner, int page, const Play::Bugs::BugLog& log) {
  if (ShareShowing) return;
  try {
    const QImage picture = Render(page, log);
    Modal dialog(owner, Tr("사진으로 공유"), QString(), QString::fromUtf8("\xE2\x9C\xB1"), std::nullopt, 460);
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(10);
    stack->addWidget(new Preview(picture), 0, Qt::AlignHCenter);
    auto* caption = Ui::Text(Tr("사진을 저장해 친구에게 보여 주세요."), 12.5, Ui::SubTone);
    caption->setAlignment(Qt::AlignHCenter);
    caption->setVisible(false);
    stack->addWidget(caption);
    dialog.SetContent(content);
    dialog.AddButton(Tr("닫기"), false);
    Modal* shown = &dialog;
    // The button's callback may point at the dialog and the caption because both live until
    // ShowModal has returned. It holds its own copy of the picture, which is cheap as QImage
    // shares its pixels.
    dialog.AddButton(Tr("저장"), true, [shown, picture, caption] {
      const QString path = QFileDialog::getSaveFileName(shown, Tr("저장"), SuggestedName(), Tr("PNG 그림 (*.png)"));
      if (path.isEmpty()) return;
      QString why;
      if (Write(picture, path, &why)) {
        caption->SetFullText(Tr("사진을 저장했습니다."));
        Base::App::Log("Bug share: picture saved");
      } else {
        caption->SetFullText(Tr("사진을 저장하지 못했습니다."));
        Base::App::Log("Bug share: the picture was not saved: " + why.toStdString());
      }
      caption->setVisible(true);
    }, std::nullopt, false);
    ShareShowing = true;
    // Clears the flag however ShowModal is left, by return or by exception; a flag left set would
    // make each later Show return at once.
    struct Guard {
      ~Guard() { ShareShowing = false; }
    } guard;
    dialog.ShowModal();
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Bug share: ") + e.what());
  }
}

}  // namespace Pylonar::UI
