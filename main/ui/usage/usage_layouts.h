// The pieces the usage window lays out by width: the summary grid, the host cards' wrap, the
// legend's flow, the bar strip of a host card, the host table, and the window itself.
// UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "main/ui/usage/usage_dialog.h"

class QComboBox;
class QLabel;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace Pylonar::UI {

class Modal;
class Segment;
class TextBlock;

// Four cards in one row from 600 wide, else two rows of two.
class SummaryGrid : public QWidget {
 public:
  explicit SummaryGrid(std::vector<QWidget*> cards);
  bool OneRow() const { return oneRow_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void Arrange(bool oneRow);
  std::vector<QWidget*> cards_;
  bool oneRow_ = true;
  bool arranged_ = false;
};

// Children placed left to right at their size hints, wrapping; the panel's height follows.
class FlowPanel : public QWidget {
 public:
  explicit FlowPanel(std::vector<QWidget*> items, int gapX = 0, int gapY = 0);
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  int Place(int width, bool apply) const;
  std::vector<QWidget*> items_;
  int gapX_, gapY_;
};

// The host cards: n = floor(w / 196) columns (at least 1), each card floor(w / n) - 13 wide.
class CardWrap : public FlowPanel {
 public:
  explicit CardWrap(std::vector<QWidget*> cards);
  static int CardWidth(int width);

 protected:
  void resizeEvent(QResizeEvent* e) override;
};

// The small bar chart of a host card, 34 high.
class BarStrip : public QWidget {
 public:
  struct Bar {
    double minutes;
    Tone colour;
    QString tip;
  };
  BarStrip(std::vector<Bar> bars, bool dense);
  // The bar rectangles as painted now.
  std::vector<QRectF> BarRects() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool event(QEvent* e) override;

 private:
  std::vector<Bar> bars_;
  bool dense_;
};

// The host table: a header row and one row per host; the fixed columns' widths follow the
// table's width (below 560 the share column goes, below 720 its bars).
class UsageTable : public QWidget {
 public:
  UsageTable();
  void AddHeader(int column, const QString& text, bool sorted, const QString& tip, std::function<void()> clicked);
  void AddRow(QWidget* name, const QString& sessions, const QString& total, double share, Tone tone,
              const QString& percent, const QString& last);
  // Widths of columns 1..4 for a table width.
  static std::array<int, 4> ColumnWidths(int width);
  QWidget* Header(int column) const { return headers_[size_t(column)]; }
  int RowCount() const { return int(rows_.size()); }
  // Cells of a data row: 0 name ... 4 last use; the share cell's bar track.
  QWidget* Cell(int row, int column) const { return rows_[size_t(row)].cells[size_t(column)]; }
  QWidget* ShareBar(int row) const { return rows_[size_t(row)].bar; }

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void ApplyWidths();
  struct RowCells {
    QWidget* line;
    std::array<QWidget*, 5> cells;
    QWidget* bar;
  };
  QVBoxLayout* box_;
  std::array<QWidget*, 5> headers_{};
  std::array<std::function<void()>, 5> clicks_;
  std::vector<RowCells> rows_;
};

// The window: period and view choices, host selector, the content for the current choice.
class UsageWindow {
 public:
  // The window over the opener's `choices`, which it changes as the person does.
  UsageWindow(QWidget* owner, UsageDialog::HostLookup hosts, UsageDialog::Settings& choices, const Hosts::Host* host);
  ~UsageWindow();
  Modal* Dialog() const { return dialog_; }
  void Refresh();
  int Offset() const { return offset_; }
  const std::string& Filter() const { return filter_; }
  int Refreshes() const { return refreshes_; }
  Segment* PeriodSegment() const { return period_; }
  Segment* ViewSegment() const { return view_; }
  QToolButton* Previous() const { return prev_; }
  QToolButton* Next() const { return next_; }
  QComboBox* HostSelector() const { return combo_; }
  TextBlock* Title() const { return title_; }
  QWidget* Content() const { return content_; }
  QScrollArea* Scroller() const { return scroll_; }
  // The clear button's deletion once confirmed.
  void ClearConfirmed();

 private:
  UsageDialog::HostLookup hosts_;
  UsageDialog::Settings& choices_;
  std::string filter_;
  int offset_ = 0;
  int refreshes_ = 0;
  QPointer<Modal> dialog_;
  Segment* period_ = nullptr;
  Segment* view_ = nullptr;
  QToolButton* prev_ = nullptr;
  QToolButton* next_ = nullptr;
  QComboBox* combo_ = nullptr;
  TextBlock* title_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* contentBox_ = nullptr;
  QScrollArea* scroll_ = nullptr;
};

}  // namespace Pylonar::UI
