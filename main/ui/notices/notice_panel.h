// The notices bell of the title bar, its list (opened as a flyout under the bell) and the
// notice dialog. The list is read from the notices store on every refresh and keeps nothing
// between openings. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <QFrame>
#include <QPointer>
#include <QToolButton>

#include <boost/signals2/connection.hpp>

#include "main/base/notices.h"
#include "main/kit/ui_timer.h"
#include "main/ui/notices/notice_rules.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace Pylonar::UI {

class TextBlock;
class FlowLayout;

// What the list and the dialog ask of the program.
struct NoticeNeighbours {
  NoticeRules::DeviceLookup device;
  // Milliseconds to add to the local clock for the account server's time.
  std::function<int64_t()> clockOffset;
  std::function<bool(const std::string& hostId)> hostSaved;
  std::function<void(const std::string& hostId)> connect;
  std::function<void()> openSync;
  // Opens the approval dialog of the device in a mode: "decline", "approve" or "approveKind",
  // or OpenMode, the decision itself (as the device list's Allow does).
  static constexpr const char* OpenMode = "";
  std::function<void(const Base::Notice& notice, const std::string& mode)> decide;
  // Hands a folder or an address to the desktop.
  std::function<void(const std::string& target)> shellOpen;
};

class NoticeList : public QFrame {
 public:
  using Source = std::function<std::vector<Base::Notice>()>;
  NoticeList(QWidget* owner, Source source, NoticeNeighbours neighbours, std::function<void(const Base::Notice&)> open);
  void Refresh();
  // The parts a test reads.
  QString CountText() const;
  int RowCount() const { return rows_; }
  int MoreCount() const { return more_; }
  int ListHeight() const;
  std::vector<QWidget*> Chips() const;
  void ChooseFilter(int filter);
  void ShowMore();
  QWidget* MarkAllButton() const { return markAll_; }
  QWidget* ClearButton() const { return clear_; }

 private:
  QWidget* Row(const Base::Notice& notice, int64_t now);
  QPointer<QWidget> owner_;
  Source source_;
  NoticeNeighbours neighbours_;
  std::function<void(const Base::Notice&)> open_;
  int filter_ = 0;
  size_t limit_ = NoticeRules::PageSize;
  int rows_ = 0;
  int more_ = 0;
  TextBlock* count_ = nullptr;
  QToolButton* markAll_ = nullptr;
  QToolButton* clear_ = nullptr;
  QWidget* chips_ = nullptr;
  FlowLayout* chipLayout_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  QScrollArea* scroll_ = nullptr;
};

class NoticeBell : public QToolButton {
 public:
  NoticeBell(QWidget* owner, NoticeNeighbours neighbours);
  ~NoticeBell() override;
  void UpdateBadge();
  // Opens the list under the bell; the open list while shown.
  void Open();
  NoticeList* OpenList() const { return list_; }
  QLabel* Badge() const { return badge_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void PlaceBadge();
  QPointer<QWidget> owner_;
  NoticeNeighbours neighbours_;
  QLabel* badge_ = nullptr;
  QPointer<QFrame> flyout_;
  QPointer<NoticeList> list_;
  UiTimer refresh_;
  boost::signals2::scoped_connection changed_, openChanged_;
};

// Opens a notice the person clicked: an approval request still open opens its decision (the
// approval dialog), any other notice shows in a dialog (ShowNotice).
void OpenNotice(QWidget* owner, const Base::Notice& notice, const NoticeNeighbours& neighbours);
// Shows a notice in a dialog; returns when it has closed.
void ShowNotice(QWidget* owner, const Base::Notice& notice, const NoticeNeighbours& neighbours);
// The dialog's content (body or facts card, approval state, action buttons, delete).
QWidget* NoticeDetail(QWidget* owner, std::function<void()> close, const Base::Notice& notice, int64_t now,
                      const NoticeNeighbours& neighbours);
// The server-corrected now.
int64_t NoticeNow(const NoticeNeighbours& neighbours);

}  // namespace Pylonar::UI
