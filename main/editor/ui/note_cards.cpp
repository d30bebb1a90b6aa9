// Note cards.
#include "main/editor/ui/note_cards.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "main/base/lang.h"
#include "main/editor/ui/qt_texts.h"
#include "main/ssh/sftp/ui/file_pane.h"
#include "main/kit/ui.h"
#include "platform/text.h"

namespace Pylonar::Editor {

using Base::Lang;
using UI::Ui;
namespace {


// The escapes are UTF-8 bytes, so they need fromUtf8: E2 9A B2 becomes the single character
// U+26B2.
const QString SearchGlyph = QString::fromUtf8("\xE2\x9A\xB2");   // ⚲
const QString WarnGlyph = QString::fromUtf8("\xE2\x9A\xA0");     // ⚠
const QString ClockGlyph = QString::fromUtf8("\xE2\x97\xB7");    // ◷
const QString FailGlyph = QString::fromUtf8("\xE2\x9C\x95");     // ✕
const QString MissingGlyph = QStringLiteral("?");
const QString LockGlyph = QString::fromUtf8("\xE2\x8A\x98");     // ⊘
const QString FileGlyph = QString::fromUtf8("\xE2\x96\xA4");     // ▤
const QString FolderGlyph = QString::fromUtf8("\xE2\x96\xB8");   // ▸
const QString EmptyGlyph = QString::fromUtf8("\xE2\x88\x85");    // ∅

// The label has no parent yet; adding it to the card's layout gives it one. Wrapping lets long
// titles and bodies grow downwards instead of widening the card.
QLabel* Centered(const QString& text, double size, int weight, const QColor& colour) {
  auto* l = new QLabel(text);
  l->setFont(Ui::FontOf(size, weight));
  l->setWordWrap(true);
  l->setAlignment(Qt::AlignHCenter);
  l->setStyleSheet("color: " + Css(colour) + "; background: transparent;");
  return l;
}

}  // namespace

// The family is looked up on the first call and kept for the rest of the run.
QString NoteCards::Mono() {
  static const QString family = Sftp::FilePane::MonoFont();
  return family;
}

// Works on the trimmed output, so blank lines at the start or end do not use up the limit, while
// blank lines in between still count. Six lines give the first four and then an ellipsis on a line
// of its own.
QString NoteCards::Excerpt(const std::string& output) {
  const std::string trimmed(Sys::TrimAscii(output));
  std::vector<std::string> lines;
  size_t at = 0;
  // The check for empty text is needed because at 0 would still pass the first condition and add
  // one empty line.
  while (at <= trimmed.size() && !trimmed.empty()) {
    size_t end = trimmed.find('\n', at);
    if (end == std::string::npos) end = trimmed.size();
    std::string line = trimmed.substr(at, end - at);
    // Drops the CR of a CRLF end, which the split at LF leaves on the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // After the last line this is one past the size, which ends the loop.
    at = end + 1;
  }
  QString out;
  for (size_t i = 0; i < lines.size() && i < ExcerptLines; ++i) out += (i ? "\n" : "") + Q(lines[i]);
  if (lines.size() > ExcerptLines) out += QString::fromUtf8("\n\xE2\x80\xA6");
  return out;
}

// Builds the common form of all cards: badge, title, then body and excerpt only where there is
// text for them. The card comes back without a parent, so the caller must place it in a layout or
// delete it.
QWidget* NoteCards::Card(const QString& glyph, UI::Tone tone, const QString& title, const QString& body,
                         const std::string& output) {
  auto* card = new QWidget;
  card->setObjectName("noteCard");
  // Lets a plain QWidget paint the background and border given in its style sheet.
  card->setAttribute(Qt::WA_StyledBackground);
  // The rule names the card by its id. Without that, the border would pass down to the labels
  // inside.
  card->setStyleSheet("QWidget#noteCard { background: " + Css(Ui::Surface.Color()) + "; border: 1px solid " +
                      Css(Ui::Line.Color()) + "; border-radius: 14px; }");
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(18, 18, 18, 18);
  v->setSpacing(6);
  v->setAlignment(Qt::AlignTop);
  auto* badge = new QLabel(glyph);
  badge->setObjectName("badge");
  badge->setFixedSize(44, 44);
  badge->setAlignment(Qt::AlignCenter);
  badge->setFont(Ui::FontOf(20));
  // A radius of 22 on a 44 by 44 label makes a circle, filled with a faint shade of the glyph's
  // own tone.
  badge->setStyleSheet("background: " + Css(tone.WithAlpha(35).Color()) + "; color: " + Css(tone.Color()) +
                       "; border-radius: 22px; font-size: 20px;");
  v->addWidget(badge, 0, Qt::AlignHCenter);
  QLabel* t = Centered(title, 14.5, 600, Ui::TextTone.Color());
  t->setObjectName("title");
  v->addWidget(t);
  if (!body.isEmpty()) {
    QLabel* b = Centered(body, 12.5, 400, Ui::MutedTone.Color());
    b->setObjectName("body");
    v->addWidget(b);
  }
  if (!output.empty()) {
    auto* ex = new QLabel(Excerpt(output));
    ex->setObjectName("excerpt");
    ex->setStyleSheet("font-family: '" + Mono() + "'; color: " + Css(Ui::MutedTone.Color()) + "; border: 1px solid " + Css(Ui::Line.Color()) +
                      "; border-radius: 8px; padding: 8px; background: transparent; font-size: 11.5px;");
    ex->setWordWrap(true);
    // Lets the person select and copy the shown output with the mouse.
    ex->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addSpacing(4);
    v->addWidget(ex);
  }
  return card;
}

QWidget* NoteCards::ForNote(const Ssh::CommandNotes& notes, const std::string& output) {
  const std::optional<Ssh::CommandNote> note = notes.Classify(output);
  // Null tells the caller that there is no card to show for this output.
  if (!note) return nullptr;
  using K = Ssh::CommandNote::NoteKind;
  switch (note->Kind) {
    case K::NotFound:
      // The one kind whose title uses the note's detail, put in as the command's name.
      return Card(MissingGlyph, Ui::AccentTone, Q(Lang::TrFormat("{0} 명령이 서버에 없습니다", note->Detail)),
                  Tr("프로그램을 설치하거나 PATH를 확인하세요."), output);
    case K::Denied:
      return Card(LockGlyph, Ui::AccentTone, Tr("권한이 없습니다"), Tr("sudo로 실행하거나 권한이 있는 사용자로 접속하세요."), output);
    case K::NoCrontab:
      return Card(WarnGlyph, Ui::HighlightTone, Tr("crontab이 없습니다"), Tr("이 사용자에게는 예약된 작업이 없습니다."), output);
    case K::NoSuchFile:
      return Card(FileGlyph, Ui::AccentTone, Tr("파일이나 폴더가 없습니다"), Tr("경로를 확인하세요."), output);
    case K::NoSystemd:
      return Card(WarnGlyph, Ui::AccentTone, Tr("systemd를 쓰지 않는 서버입니다"), Tr("이 서버에서는 서비스 명령이 다릅니다."), output);
    case K::NotGitRepo:
      return Card(FolderGlyph, Ui::AccentTone, Tr("Git 저장소가 아닙니다"), Tr("저장소 폴더에서 실행하세요."), output);
    // Shares its card with the default, so a kind without a case of its own still gets a card.
    case K::NoEntries:
    default:
      return Card(EmptyGlyph, Ui::HighlightTone, Tr("항목이 없습니다"), Tr("보여 줄 내용이 없습니다."), output);
  }
}

QWidget* NoteCards::ForEmpty(const Ssh::CommandNotes& notes, const std::string& command) {
  // For a quiet command, printing nothing is a normal result that means no match, so the card says
  // so instead of just reporting no output.
  if (notes.QuietCommand(command))
    return Card(SearchGlyph, Ui::MutedTone, Tr("찾은 것이 없습니다"), Tr("조건에 맞는 줄이 없어 아무것도 출력하지 않았습니다."), {});
  return Card(WarnGlyph, Ui::MutedTone, Tr("출력이 없습니다"), Tr("명령은 끝났지만 아무것도 출력하지 않았습니다."), {});
}

QWidget* NoteCards::ForSlow(int seconds) {
  // The limit goes into the title: 10 gives a title that says there was no answer within 10
  // seconds.
  return Card(ClockGlyph, Ui::AccentTone, Q(Lang::TrFormat("{0}초 안에 답이 없습니다", seconds)),
              Tr("명령이 아직 실행 중이거나 입력을 기다리고 있습니다."), {});
}

QWidget* NoteCards::ForFailure() {
  return Card(FailGlyph, Ui::DangerTone, Tr("명령을 실행하지 못했습니다"), Tr("연결을 확인한 뒤 다시 시도하세요."), {});
}

}  // namespace Pylonar::Editor
