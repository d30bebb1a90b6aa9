// A row of text segments of which exactly one is selected, drawn as one rounded strip (the
// period and view choices of the usage window, and other windows' page choices).
// UI thread only.
#pragma once

#include <functional>
#include <vector>

#include <boost/signals2/signal.hpp>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace Pylonar::UI {

class TextBlock;

class Segment : public QWidget {
 public:
  // One segment per label; `uniform` gives every segment the same width.
  Segment(const QStringList& labels, int selected, bool uniform = false, QWidget* parent = nullptr);

  // Raised with the index the person picked (never by Select).
  boost::signals2::signal<void(int)> Changed;

  // Selects a segment from code and restyles all segments; raises nothing.
  void Select(int index);
  int Selected() const { return selected_; }
  void SetText(int index, const QString& text);
  // Shows or removes a small marker after the label.
  void SetMark(int index, bool on);
  int Count() const { return static_cast<int>(items_.size()); }
  QWidget* Item(int index) const;
  QString Text(int index) const;
  bool Marked(int index) const { return index >= 0 && index < Count() && items_[size_t(index)].marked; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  struct Item_ {
    QWidget* box;
    TextBlock* text;
    QString label;
    bool marked = false;
    bool hovered = false;
  };
  void Restyle();
  void Equalize();
  std::vector<Item_> items_;
  bool uniform_ = false;
  int selected_ = 0;
};

}  // namespace Pylonar::UI
