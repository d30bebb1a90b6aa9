// The strip at the bottom of a transfer window that shows the SFTP batches of one saved host:
// a header with a summary, a clear and a collapse button, and one row per batch with its
// progress, rate, time left, state and actions. It polls the queue every 300 ms while shown
// and rebuilds its rows only when the queue changed or something of this host runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QFrame>

#include "main/activity/transfers.h"
#include "main/kit/ui_timer.h"

class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace Pylonar::UI {
class TextBlock;
}

namespace Pylonar::Sftp {

class TransferStrip : public QFrame {
 public:
  static constexpr int64_t PollMs = 300;
  static constexpr int RowsMaxHeight = 170;
  // The shared expanded setting of every strip.
  static constexpr const char* ExpandedKey = "transferStripExpanded";

  enum class State { Running, Done, Stopped, Failed };
  static State StateOf(const Activity::Transfers::View& view);

  TransferStrip(const std::string& key, std::function<void(const std::string&)> openRemote = {});
  std::vector<Activity::Transfers::View> OwnViews() const;
  void Refresh();
  QWidget* MakeRow(const Activity::Transfers::View& view);
  void ClearFinished();
  void ToggleExpanded();

  // The summary text of the header and its rows (tests).
  QString Summary() const;
  int RowCount() const;
  QWidget* RowsPanel() const { return rows_; }
  QScrollArea* Scroller() const { return scroller_; }

  // "12 %", " · 1.2 MB/s", " · 3:05 left" of a running view.
  static QString StatusText(const Activity::Transfers::View& view);

 private:
  void Dirty();
  std::string key_;
  std::function<void(const std::string&)> openRemote_;
  QWidget* rows_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  QScrollArea* scroller_ = nullptr;
  UI::TextBlock* title_ = nullptr;
  UI::TextBlock* summary_ = nullptr;
  QToolButton* toggle_ = nullptr;
  UI::UiTimer timer_;
  int64_t lastVersion_ = -1;
};

}  // namespace Pylonar::Sftp
