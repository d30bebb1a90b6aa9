/*
 * Gives the settings window and its pages a few operations that keep no state of their own.
 * Callbacks are tied to widgets through Qt ownership: the press filter is a child of its control
 * and the look connection sits in a child of the window, so both end with them. The pager's
 * buttons report an index fixed when the row was built, so a caller shows another page by building
 * a new pager.
 */
#include "main/ui/settings/settings_helpers.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include <boost/signals2/connection.hpp>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

namespace {
class PressFilter : public QObject {
 public:
  PressFilter(QWidget* w, std::function<void()> fn) : QObject(w), fn_(std::move(fn)) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
      fn_();
      return true;
    }
    return false;
  }

 private:
  std::function<void()> fn_;
};

// Owns the look connection; goes with the window.
class LookRebuild : public QObject {
 public:
  LookRebuild(QWidget* window, boost::signals2::connection c) : QObject(window), c_(std::move(c)) {}

 private:
  boost::signals2::scoped_connection c_;
};
}  // namespace

void SettingsHelpers::RebuildOnLookChange(QWidget* window, std::function<std::string()> currentPage,
                                          std::function<void(const std::string&)> showPage, QScrollArea* scroller) {
  QPointer<QScrollArea> s(scroller);
  auto c = Look::Changed().connect([currentPage, showPage, s] {
    std::string id = currentPage ? currentPage() : std::string();
    if (id.empty() || !s) return;
    // Read before showPage, because SettingsWindow::ShowPage puts the new page at offset 0, at
    // once and again in a posted call. The restore below is posted after that one and so has the
    // last word.
    int offset = s->verticalScrollBar()->value();
    showPage(id);
    // After the new page has been laid out.
    QTimer::singleShot(0, s, [s, offset] {
      if (s) s->verticalScrollBar()->setValue(offset);
    });
  });
  // Owned by the window: the scoped connection inside disconnects when the window is destroyed, so
  // the captured callbacks are not called later.
  new LookRebuild(window, c);
}

QWidget* SettingsHelpers::Pager(int pageIndex, int itemCount, std::function<void(int)> onChange) {
  // Rounds up: 21 items give (21 + 9) / 10 = 3 pages, 20 give 2. No items, or a negative count,
  // give 0, which hides the row and is why the label uses at least 1.
  int pages = (std::max(0, itemCount) + PageSize - 1) / PageSize;
  auto* row = new QWidget;
  auto* g = new QGridLayout(row);
  g->setContentsMargins(0, 6, 0, 0);
  auto* prev = Ui::Button(Tr("이전"), false);
  prev->setEnabled(pageIndex > 0);
  QObject::connect(prev, &QPushButton::clicked, prev, [onChange, pageIndex] { onChange(pageIndex - 1); });
  auto* next = Ui::Button(Tr("다음"), false);
  next->setEnabled(pageIndex < pages - 1);
  QObject::connect(next, &QPushButton::clicked, next, [onChange, pageIndex] { onChange(pageIndex + 1); });
  auto* where = Ui::Text(QString::fromStdString(Base::Lang::TrFormat("{0} / {1} 쪽", pageIndex + 1, std::max(1, pages))),
                         12, Ui::SubTone);
  where->setAlignment(Qt::AlignCenter);
  g->addWidget(prev, 0, 0);
  g->addWidget(where, 0, 1);
  g->addWidget(next, 0, 2);
  g->setColumnStretch(1, 1);
  row->setVisible(pages > 1);
  return row;
}

QString SettingsHelpers::DeviceLabel(const std::string& deviceId, const std::vector<Cloud::CloudDevice>& devices) {
  for (const auto& d : devices) {
    if (d.Id != deviceId) continue;
    bool shared = std::count_if(devices.begin(), devices.end(), [&](const Cloud::CloudDevice& o) {
                    return o.Name == d.Name;
                  }) > 1;
    QString name = QString::fromStdString(d.Name);
    // Two devices named Laptop with ids ending in 34ef and 9a01 show as Laptop (34ef) and Laptop
    // (9a01); an id of four characters or fewer is added whole.
    if (shared) name += QStringLiteral(" (") + QString::fromStdString(d.Id.substr(d.Id.size() > 4 ? d.Id.size() - 4 : 0)) + ")";
    return name;
  }
  return QString::fromStdString(deviceId.substr(0, 8));
}

void SettingsHelpers::ShellOpen(const std::string& target) {
  try {
    QString t = QString::fromStdString(target);
    std::error_code ec;
    // A path that exists becomes a file address; any other text is read as an address. A missing
    // path has no scheme and is dropped by the test below without a log line.
    QUrl url = std::filesystem::exists(target, ec) ? QUrl::fromLocalFile(t) : QUrl(t);
    // Only addresses a browser or file manager handles; never a command.
    if (!url.isValid() || !(url.isLocalFile() || url.scheme() == "https" || url.scheme() == "http" ||
                            url.scheme() == "mailto"))
      return;
    if (!QDesktopServices::openUrl(url)) Base::App::Log("Settings: the desktop did not open " + target);
  } catch (...) {
  }
}

void SettingsHelpers::OnPress(QWidget* control, std::function<void()> fn) { new PressFilter(control, std::move(fn)); }

}  // namespace Pylonar::UI
