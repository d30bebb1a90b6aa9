/*
 * Formats connection figures as text and shows them in a non-modal window that keeps itself
 * current. Show fills the window once before it appears, then a timer asks the sections callback
 * for fresh data every RefreshMs. If the row counts are unchanged only the value texts are
 * updated; otherwise the blocks are rebuilt.
 */
#include "main/kit/conn_info.h"

#include <algorithm>
#include <cstdio>

#include <QGridLayout>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

using Base::Lang;

std::string ConnInfo::FormatBytes(int64_t bytes) {
  const char* units[] = {"B", "KB", "MB", "GB", "TB"};
  double v = static_cast<double>(std::max<int64_t>(0, bytes));
  // Each step divides by 1024, so 1536 gives "1.5 KB". TB is the last unit, and larger amounts
  // just grow in it. Plain bytes have no decimal.
  int u = 0;
  while (v >= 1024 && u < 4) v /= 1024, ++u;
  char buf[32];
  std::snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", v, units[u]);
  return buf;
}

std::string ConnInfo::FormatSince(int64_t elapsedMs) {
  // 3,725,000 ms gives "1:02:05". Hours are not wrapped into days, and a negative time shows as
  // zero.
  const int64_t t = std::max<int64_t>(0, elapsedMs / 1000);
  char b[32];
  std::snprintf(b, sizeof b, "%lld:%02lld:%02lld", static_cast<long long>(t / 3600), static_cast<long long>(t / 60 % 60),
                static_cast<long long>(t % 60));
  return b;
}

std::string ConnInfo::FormatKbps(int64_t kbps) {
  if (kbps < 1000) return std::to_string(std::max<int64_t>(0, kbps)) + " kbit/s";
  return Lang::TrFormat("{0} Mbit/s", static_cast<double>(kbps) / 1000.0);
}

std::string ConnInfo::OnOff(bool on) { return on ? Lang::Tr("켜짐") : Lang::Tr("꺼짐"); }

Modal* ConnInfo::Show(QWidget* owner, const std::string& title, const std::string& subtitle,
                      std::function<std::vector<InfoSection>()> sections, const std::string& further,
                      std::weak_ptr<void> alive) {
  auto* dialog = new Modal(owner, Q(title), Q(subtitle), QString(QChar(0x2139)), std::nullopt, 460);
  // The window deletes itself when closed, so the returned pointer is good only until then.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName("ConnInfo");
  auto* content = new QWidget;
  auto* outer = new QVBoxLayout(content);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(14);
  auto* blocks = new QWidget;
  auto* column = new QVBoxLayout(blocks);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  outer->addWidget(blocks);
  if (!further.empty()) {
    auto* more = Ui::Text(Q(further), 12.5, Ui::SubTone, std::nullopt, true);
    more->setTextInteractionFlags(Qt::TextSelectableByMouse);
    outer->addWidget(more);
  }
  // Shared pointers, because fill is copied into the timer's callback and both copies must see the
  // same labels and row counts.
  auto values = std::make_shared<std::vector<TextBlock*>>();
  auto shape = std::make_shared<std::vector<size_t>>();
  auto fill = [sections, column, values, shape] {
    const auto shown = sections();
    std::vector<size_t> now;
    for (const auto& sec : shown) now.push_back(sec.Rows.size());
    // Row counts of {3, 2} twice running take this path. Titles and labels are not compared or
    // rewritten here, so a new one appears only when a count changes too. A row without a tone
    // goes back to Strong.
    if (now == *shape) {
      size_t i = 0;
      for (const auto& sec : shown)
        for (const auto& row : sec.Rows) {
          (*values)[i]->SetTone(row.ValueTone.value_or(Ui::Strong));
          (*values)[i++]->SetFullText(Q(row.Value));
        }
      return;
    }
    *shape = now;
    // These point at labels inside the blocks deleted next, so they are dropped first and
    // collected again during the rebuild.
    values->clear();
    // takeAt only detaches an item, leaving both it and its widget to be deleted here.
    while (QLayoutItem* item = column->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (const auto& sec : shown) {
      auto* block = new QWidget;
      auto* grid = new QGridLayout(block);
      grid->setContentsMargins(0, 0, 0, 0);
      grid->setHorizontalSpacing(16);
      grid->setVerticalSpacing(6);
      grid->setColumnMinimumWidth(0, 120);
      grid->setColumnStretch(1, 1);
      grid->addWidget(Ui::Text(Q(sec.Title), 13.5, Ui::Strong, 600), 0, 0, 1, 2);
      int r = 1;
      for (const auto& row : sec.Rows) {
        grid->addWidget(Ui::Text(Q(row.Label), 12.5, Ui::Muted), r, 0, Qt::AlignTop);
        auto* value = Ui::Text(Q(row.Value), 12.5, row.ValueTone.value_or(Ui::Strong), std::nullopt, true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(value, r++, 1);
        values->push_back(value);
      }
      column->addWidget(block);
    }
  };
  fill();
  dialog->SetContent(content);
  dialog->AddButton(Q(Lang::Tr("닫기")), true);
  auto refresh = std::make_shared<UiTimer>();
  // Without an owner to outlive, the window refreshes for as long as it is open.
  const bool noOwner = !alive.owner_before(std::weak_ptr<void>{}) && !std::weak_ptr<void>{}.owner_before(alive);
  // An alive that was never set differs from one whose owner has gone: the first refreshes
  // regardless, the second stops calling sections and leaves the last values on screen.
  refresh->Start(RefreshMs, RefreshMs, [fill, alive, noOwner] {
    if (noOwner || alive.lock()) fill();
  });
  // Stopping with the dialog keeps fill from reaching a deleted layout. The captured pointer also
  // holds the timer after Show returns.
  QObject::connect(dialog, &QObject::destroyed, [refresh] { refresh->Stop(); });
  dialog->show();
  return dialog;
}

}  // namespace Pylonar::UI
