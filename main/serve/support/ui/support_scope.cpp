/*
 * Builds the list of what can be shared and the picker for it. Options reads the two sources and
 * gives each choice a label for the person and a key, made of a scope prefix and a number, for the
 * program. Build puts these in a combo box and hands back a function that reads the chosen key.
 * LabelOf, WarningOf and ModesOf work from such a key alone, by its prefix, so they need neither
 * the sources nor the widget. No state is kept here between calls.
 */
#include "main/serve/support/ui/support_scope.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <charconv>
#include <exception>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/serve/support/support.h"
#include "main/serve/support/support_protocol.h"
#include "main/serve/windows/stream_window.h"
#include "main/kit/ui.h"

namespace Pylonar::Companion::SupportScope {

namespace {

using Base::Lang;
namespace P = RoomProtocol;

// Searching backwards from position 0 can match only at the start, so the rest of a long key is
// not scanned.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// Both sources are functions, so the desktop is read anew at each Options call. A monitor's
// logical size is multiplied by its pixel ratio: 1280 × 720 at 1.5 is listed as 1920 × 1080.
Sources DesktopSources() {
  return {[] {
            std::vector<QSize> out;
            for (QScreen* s : QGuiApplication::screens()) out.push_back(s->geometry().size() * s->devicePixelRatio());
            return out;
          },
          [] { return StreamWindow::ListWindows(); }};
}

// The whole screen is put in before a source is asked, so the list is never empty and index 0 is a
// valid choice even when both sources fail.
std::vector<Option> Options(const Sources& sources) {
  std::vector<Option> out{{Lang::Tr("화면 전체"), P::WholeScreenScope}};
  try {
    std::vector<QSize> monitors;
    try {
      if (sources.monitors)
        for (const QSize& m : sources.monitors()) {
          // Stops at the first monitor without a width instead of skipping it: the index in the
          // key must stay the monitor's place in the source's order.
          if (m.width() < 1 || monitors.size() >= MaxMonitors) break;
          monitors.push_back(m);
        }
    } catch (const std::exception& e) {
      // Caught apart from the outer handler so that a failure to read monitors still leaves the
      // windows to be listed.
      Base::App::Log(std::string("Share scope: monitors: ") + e.what());
    }
    // A single monitor would only repeat the whole screen. Labels count from 1 and keys from 0:
    // the second of two monitors reads as 2 but its key ends in 1.
    if (monitors.size() >= 2)
      for (size_t i = 0; i < monitors.size(); ++i)
        out.push_back({Lang::TrFormat("모니터 {0} ({1} × {2})", i + 1, monitors[i].width(), monitors[i].height()),
                       P::MonitorScopePrefix + std::to_string(i)});
    const nlohmann::json windows = sources.windows ? sources.windows() : nlohmann::json::array();
    if (windows.is_array())
      for (const auto& w : windows) {
        // The limit counts the entries already made: with two monitors three places are taken,
        // which leaves 21 for windows.
        if (out.size() >= MaxOptions) break;
        if (!w.is_object()) continue;
        auto handle = w.find("window");
        auto title = w.find("title");
        // A window without a positive whole-number handle could not be named by a key, so it is
        // left out.
        if (handle == w.end() || !handle->is_number_integer() || handle->get<int64_t>() <= 0) continue;
        if (title == w.end() || !title->is_string()) continue;
        const std::string clean = Support::CleanText(title->get<std::string>(), TitleMax);
        // A title of blanks alone, such as " \t ", is empty once cleaned and would give a nameless
        // choice.
        if (clean.empty()) continue;
        out.push_back({Lang::TrFormat("창: {0}", clean), P::WindowScopePrefix + std::to_string(handle->get<int64_t>())});
      }
  } catch (const std::exception& e) {
    // What was gathered before the failure is kept and returned.
    Base::App::Log(std::string("Share scope: ") + e.what());
  }
  return out;
}

std::string LabelOf(const std::string& key) {
  if (key == P::WholeScreenScope) return Lang::Tr("화면 전체");
  if (StartsWith(key, P::MonitorScopePrefix)) {
    const std::string rest = key.substr(std::char_traits<char>::length(P::MonitorScopePrefix));
    int index = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), index);
    // The whole rest must be a number: "1" gives monitor 2, while "1x" falls through to the
    // general label below. Widening before the addition keeps the largest int from overflowing.
    if (error == std::errc() && end == rest.data() + rest.size() && !rest.empty())
      return Lang::TrFormat("모니터 {0}", static_cast<int64_t>(index) + 1);
  }
  return Lang::Tr("창 하나");
}

std::string WarningOf(const std::string& key) {
  if (StartsWith(key, P::MonitorScopePrefix)) return Lang::Tr("아는 사람만 들이세요.\n지원자는 고른 모니터에 보이는 모든 것을 봅니다.");
  if (StartsWith(key, P::WindowScopePrefix)) return Lang::Tr("아는 사람만 들이세요.\n지원자는 고른 창 하나만 봅니다.");
  // A key with neither prefix gets the widest warning, so an unknown choice is not described as
  // showing less than the screen.
  return Lang::Tr("아는 사람만 들이세요.\n지원자는 화면에 보이는 모든 것을 봅니다.");
}

std::string ModesOf(const std::string& key) {
  if (StartsWith(key, P::MonitorScopePrefix))
    return Lang::Tr("보기만 허락하면 지원자는 고른 모니터를 보고 그리기만 합니다.\n제어를 허락하면 마우스와 키보드도 씁니다.");
  if (StartsWith(key, P::WindowScopePrefix))
    return Lang::Tr("보기만 허락하면 지원자는 고른 창만 보고 그 위에 그리기만 합니다.\n제어를 허락하면 마우스와 키보드도 씁니다.");
  return Lang::Tr("보기만 허락하면 지원자는 화면을 보고 그리기만 합니다.\n제어를 허락하면 마우스와 키보드도 씁니다.");
}

// The returned widget has no parent, so the caller must place it in a layout or own it. `selected`
// is overwritten.
QWidget* Build(std::function<std::string()>& selected, const Sources& sources,
               std::function<void(const std::string&)> changed) {
  auto* box = new QWidget;
  auto* stack = new QVBoxLayout(box);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(6);
  stack->addWidget(UI::Ui::Text(QString::fromStdString(Lang::Tr("보여 줄 화면")), 13, std::nullopt, 600));
  auto* combo = new QComboBox(box);
  combo->setObjectName("supportScope");
  combo->setMaxVisibleItems(12);
  const std::vector<Option> options = Options(sources);
  // The key travels as the item's data, so reading the choice does not depend on its label or
  // position.
  for (const auto& o : options) combo->addItem(QString::fromStdString(o.Label), QString::fromStdString(o.Key));
  combo->setCurrentIndex(0);
  stack->addWidget(combo);
  // `selected` may be called after the picker is gone; the guarded pointer then reads as null and
  // the whole screen is given.
  QPointer<QComboBox> alive = combo;
  selected = [alive] {
    if (!alive || alive->currentIndex() < 0) return std::string(P::WholeScreenScope);
    return alive->currentData().toString().toStdString();
  };
  if (changed) {
    // Connected only after the box is filled and index 0 set, so filling it reports nothing; the
    // direct call below makes the one first report. The lambda holds its own copy of `selected`,
    // so the caller's variable need not outlive this call.
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [changed, selected] { changed(selected()); });
    changed(selected());
  }
  return box;
}

}  // namespace Pylonar::Companion::SupportScope
