// The widget factory: the palette tones and the small builders every window is made of.
// Everything returns a new widget without a parent (layouts adopt it); UI thread only.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include "main/hosts/host.h"
#include "main/kit/tone.h"

class QAbstractButton;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QScreen;
class QScrollArea;
class QToolButton;
class QWidget;

namespace Pylonar::UI {

// A text block in the UI font, painted in a tone resolved at paint time; one line cut with an
// ellipsis, or wrapping with Korean words and Japanese katakana words kept whole (Japanese and
// Chinese otherwise break between any two characters).
class TextBlock : public QLabel {
 public:
  TextBlock(const QString& text, double size, Tone tone, int weight, bool wrap);
  void SetTone(Tone tone);
  Tone GetTone() const { return tone_; }
  void SetFullText(const QString& text);
  // QLabel's setText would change only what is shown: the next resize cuts a one-line block
  // back to its old full text. Through a TextBlock it sets the full text as well (a wrapping
  // block shows it as given).
  void setText(const QString& text);
  const QString& FullText() const { return full_; }
  // Whether the shown text is cut.
  bool Trimmed() const;
  // A one-line block that cannot show its whole text shows none of it (its tooltip has it),
  // for texts a cut would make misleading and that are said elsewhere too.
  void SetWholeOnly(bool on);
  QSize minimumSizeHint() const override;
  // A one-line text asks for the width of its whole text, not of what it shows after eliding
  // (else a text once squeezed would keep asking for the squeezed width).
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Elide();
  void ReportCut();
  QString full_;
  Tone tone_;
  bool wrap_;
  bool wholeOnly_ = false;
  bool cutReported_ = false;
};

class Ui {
 public:
  // The palette tones, by their place in the palette.
  static const Tone BackgroundTone, BandTone, CardTone, SubtleTone, LineTone, TextTone, SubTone, FaintTone,
      AccentTone, HighlightTone, OkTone, WarningTone, DangerTone, BodyTone, HintTone;
  // Other names of the same tones.
  static const Tone &WindowTone, &Surface, &RaisedTone, &Subtle, &Line, &Strong, &StrongTone, &MutedTone,
      &Secondary, &Muted, &Accent, &AccentText, &HeadTone, &BadgeTone, &Warning, &Danger, &IconTone;
  static const std::array<Tone, 15>& Tones();
  // The host colour labels (label 1 is the first).
  static const std::array<Tone, 8>& LabelTones();
  // A saved host's tone (its colour label, or its own colour) and its kind's glyph.
  static Tone HostTone(const Hosts::Host& host);
  static QString HostGlyph(const Hosts::Host& host);
  // The glyphs of a desktop session and of a shell session.
  static const QString DesktopGlyph, ShellGlyph;

  // The tone at another alpha; palette tones keep following the look.
  static Tone Brush(Tone tone, uint8_t alpha) { return tone.WithAlpha(alpha); }
  static Tone Brush(Tone tone) { return tone; }
  // Repaints everything after a palette change (tones resolve at paint time).
  static void RefreshBrushes();
  // "#RGB", "#RRGGBB", "#AARRGGBB"; none when unreadable.
  static std::optional<uint32_t> ParseColour(const std::string& text);

  // The UI font family (read once from the application fonts) and the glyph font.
  static QString Font();
  static void ForgetFont();
  static QString IconFont();
  static QFont FontOf(double size, int weight = 400);

  static TextBlock* Text(const QString& text, double size, std::optional<Tone> tone = std::nullopt,
                         std::optional<int> weight = std::nullopt, bool wrap = false);
  static QString KeepWords(const QString& text);
  // Keeps a scroll area's offset through `store` and puts `kept` back once the fresh area has
  // been laid out (it reports offset 0 first).
  static void KeepScroll(QScrollArea* area, int kept, std::function<void(int)> store);
  static TextBlock* IconText(const QString& glyph, double size, std::optional<Tone> tone = std::nullopt);
  // Several points (lines, or sentences joined by " - " / "; ") become a bulleted list.
  static QWidget* Points(const QString& text, double size = 12.5, std::optional<Tone> tone = std::nullopt);
  // Sets the control's tooltip when any block is drawn cut, else clears it (on pointer enter).
  static void TipWhenTrimmed(QWidget* control, std::function<QString()> text, std::vector<TextBlock*> blocks);

  static QPushButton* Button(const QString& text, bool primary, const QString& glyph = {});
  static QWidget* Classed(QWidget* control);
  static QWidget* Classed(const char* styleClass, QWidget* control);
  static QToolButton* GlyphButton(const QString& glyph, const QString& tooltip, double size,
                                  std::optional<Tone> tone = std::nullopt);
  static QToolButton* ToolButton(const QString& glyph, QWidget* content, const QString& tooltip, bool active,
                                 std::optional<Tone> tone = std::nullopt);
  // The card: a rounded, bordered panel (radius 14 at scale 1) around the content.
  static QWidget* ClothButton(QWidget* content, int padding);
  static QWidget* ClothCard(QWidget* content, int padding) { return ClothButton(content, padding); }
  static QWidget* Card(QWidget* content, int padding) { return ClothButton(content, padding); }

  static QLineEdit* Input(const QString& text, const QString& watermark);
  static void WatchText(QLineEdit* box, std::function<void(const QString&)> callback);
  // Label, control and optional hint under it, with a bottom margin of 14.
  static QWidget* Field(const QString& label, QWidget* control, const QString& hint = {});
  static QComboBox* Combo(const std::vector<std::pair<std::string, QString>>& items, const std::string& selected);
  static std::string ComboKey(QComboBox* combo);

  // Placement: Below (left edges), BelowRight (10: below, right edges aligned), Above.
  enum Placement { Below = 0, Above = 1, BelowRight = 10, AboveLeft = 11 };
  static void Menu(QMenu* items, QWidget* anchor, int placement);

  // Centres the window on its screen, no larger than 92 % x 90 % of the working area.
  static void FitWindow(QWidget* window);
  static QScreen* ScreenOf(QWidget* control);

  // The style-class names of the generated style sheet.
  struct StyleClasses {
    static constexpr const char* Primary = "primary";
    static constexpr const char* Secondary = "secondary";
    static constexpr const char* Flat = "flat";
    static constexpr const char* Small = "small";
    static constexpr const char* Tool = "tool";
    static constexpr const char* Danger = "danger";
    static constexpr const char* Key = "key";
  };
};

}  // namespace Pylonar::UI
