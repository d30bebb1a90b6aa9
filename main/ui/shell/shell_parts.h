// The painted pieces of the main window: the title bar, its caption buttons, the tab faces
// and the home face, the side splitter, plain tone surfaces, the side panel frame, the drop
// marker and the shade. Each resolves its tones when it paints.
#pragma once

#include <functional>
#include <optional>

#include <QPointer>
#include <QWidget>

#include "main/kit/tone.h"

class QVBoxLayout;

namespace Pylonar::UI {

class MainWindow;
class MainWindowSide;
class TextBlock;

// The title-bar tone, the current tab's face and the caption hover tones.
struct ShellTones {
  static const Tone TitleBar, CurrentFace, CaptionHover, CloseHover, SessionBar;
};

class Surface : public QWidget {
 public:
  Surface(std::optional<Tone> fill, QWidget* parent);
  void SetFill(std::optional<Tone> fill);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<Tone> fill_;
};

// Presses on the bar itself: a double press maximises or restores, a press moves the window.
class TitleBar : public QWidget {
 public:
  explicit TitleBar(MainWindow* window);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  MainWindow* window_;
};

// 46 x 44; the action runs when the left button is released over the button.
class CaptionButton : public QWidget {
 public:
  CaptionButton(const QString& glyph, const QString& tip, std::function<void()> action, bool close, QWidget* parent);
  void SetGlyph(const QString& glyph, const QString& tip);
  void ClearHover();
  bool Hovered() const { return hover_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  QString glyph_;
  std::function<void()> action_;
  bool close_, hover_ = false;
};

class TabFace : public QWidget {
 public:
  explicit TabFace(MainWindow* window);
  void Render(const QString& title, const QString& glyph, Tone dot, bool current, double titleWidth);
  // The face of a whole split: a state dot per pane (tone, connected), the grid glyph, the
  // title, the full titles as tooltip; the close button ends the split.
  void RenderGroup(const std::vector<std::pair<Tone, bool>>& dots, const QString& title, const QString& tooltip,
                   bool grouped, bool broadcast);
  bool Group() const { return group_; }
  void SetDropHover(bool on);
  QString Title() const;
  bool Current() const { return current_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  MainWindow* window_;
  QWidget* dot_ = nullptr;
  QWidget* dots_ = nullptr;
  TextBlock* glyph_ = nullptr;
  TextBlock* title_ = nullptr;
  QWidget* close_ = nullptr;
  Tone dotTone_;
  bool current_ = false, dropHover_ = false;
  bool group_ = false, broadcast_ = false;
};

class HomeFace : public QWidget {
 public:
  explicit HomeFace(MainWindow* window);
  void Render(bool tabCurrent);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  TextBlock* glyph_;
  TextBlock* label_;
  bool current_ = true;
};

// 5 px wide: drags resize the side column, a double press restores 300 px; the one-pixel
// divider line is drawn in its middle.
class SideSplitter : public QWidget {
 public:
  SideSplitter(QWidget* window, MainWindowSide& side);
  void SetDivider(bool on);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  MainWindowSide& side_;
  bool divider_ = true, dragging_ = false;
  double startX_ = 0, startWidth_ = 0;
};

// The side column's panel: a heading and the content a later part fills.
class SidePanelFrame : public QWidget {
 public:
  SidePanelFrame(const QString& heading, QWidget* parent);
  void SetContent(QWidget* content);
  void SetTopInset(int inset);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QVBoxLayout* box_;
  QWidget* head_ = nullptr;
  QWidget* content_ = nullptr;
  int inset_ = 0;
};

class DropMarkerFrame : public QWidget {
 public:
  explicit DropMarkerFrame(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
};

class ShadeFrame : public QWidget {
 public:
  explicit ShadeFrame(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace Pylonar::UI
