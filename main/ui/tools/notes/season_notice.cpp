/*
 * Finds the designs whose season has newly begun, offers them in a dialog and applies the chosen
 * one with an undo. A check compares the designs in season today with the season keys kept in a
 * setting, records them, and posts the dialog for later. The dialog passes its choice back through
 * a shared string, which is read after it closes. Design and colour mode are written to the
 * settings first and only then applied to the program.
 */
#include "main/ui/tools/notes/season_notice.h"

#include <algorithm>
#include <set>
#include <sstream>

#include <QPointer>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/designs/registry/design_table.h"
#include "main/kit/flow_layout.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/theme_design.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

using Base::Lang;
using Base::Prefs;
using Designs::DesignTable;

namespace {
const QString NoticeGlyph = QString(QChar(0x2744));  // snowflake
const QString AppliedGlyph = QString(QChar(0x2726));
// Designs without a table row sort by this place.
constexpr int OutsidePosition = 99;

// Splits the setting at its commas and drops empty pieces, so ",,garland@2026,,junk" gives two
// keys. A key that matches no season does no harm and disappears when the list is next written.
std::set<std::string> ReadSeen() {
  std::set<std::string> seen;
  std::stringstream in(Prefs::GetString(SeasonNotice::SeenKey, ""));
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) seen.insert(item);
  return seen;
}

int PickerPosition(const std::string& id) {
  const auto* row = DesignTable::Find(id);
  return row ? row->position : OutsidePosition;
}

std::string StoredDesign() { return Prefs::GetString(Look::DesignKey, Look::DefaultDesign); }
std::string StoredMode() { return Prefs::GetString(Prefs::ThemeModeKey, Prefs::SystemMode); }

// Both settings must be written before the look is applied, since applying reads what is stored.
// The undo takes this same path with the old values.
void Store(const std::string& design, const std::string& mode, const SeasonNotice::Services& s) {
  Prefs::SetString(Look::DesignKey, design);
  Prefs::SetThemeModeSetting(mode);
  if (s.applyLook) s.applyLook();
}
}  // namespace

// Dates are compared as month * 100 + day. For a window from 1201 to 229, 15 January 2027 is 115,
// which lies in the part after New Year, so the key carries 2026, the year the season began. 1
// December 2026 is 1201 and keeps 2026, so both days share one key. A design without a season
// gives its bare id.
std::string SeasonNotice::SeasonKey(const ThemeDesign& seasons, const std::string& id, const Date& today) {
  auto window = seasons.SeasonOf(id);
  if (!window) return id;
  const int md = today.month * 100 + today.day;
  const bool wraps = window->to < window->from;
  const int year = wraps && md <= window->to ? today.year - 1 : today.year;
  return id + "@" + std::to_string(year);
}

std::vector<std::string> SeasonNotice::NewDesigns(const ThemeDesign& seasons, const Date& today,
                                                  const std::string& currentDesign) {
  const auto seen = ReadSeen();
  std::vector<std::pair<std::string, std::string>> inSeason;  // id, season key, in table order
  for (const auto& row : DesignTable::Rows()) {
    if (!seasons.SeasonOf(row.id) || !seasons.InSeasonOn(row.id, today.year, today.month, today.day)) continue;
    inSeason.emplace_back(row.id, SeasonKey(seasons, row.id, today));
  }
  std::vector<std::string> fresh;
  for (const auto& [id, key] : inSeason)
    if (!seen.count(key)) fresh.push_back(id);
  // With nothing new the setting stays untouched, keys of past seasons included.
  if (fresh.empty()) return {};
  std::string keys;
  // Every season now running is written, not just the new ones: the list is replaced whole, and a
  // running season left out would be offered again. Keys of past seasons drop out here, which
  // keeps the list short.
  for (const auto& [id, key] : inSeason) keys += (keys.empty() ? "" : ",") + key;
  Prefs::SetString(SeenKey, keys);
  // Comes after the write on purpose: someone already using a seasonal design gets no notice, and
  // the season still counts as seen.
  if (seasons.SeasonOf(currentDesign)) return {};
  std::stable_sort(fresh.begin(), fresh.end(),
                   [](const std::string& a, const std::string& b) { return PickerPosition(a) < PickerPosition(b); });
  return fresh;
}

void SeasonNotice::Check(QWidget* window, Services services) {
  // The hosts are asked about before the designs are worked out, because that step records the
  // seasons; a start without hosts therefore uses none up.
  if (!window || !services.hasHosts || !services.hasHosts()) return;
  const ThemeDesign own;
  auto ids = NewDesigns(services.seasons ? *services.seasons : own, services.today(),
                        services.currentDesign ? services.currentDesign() : StoredDesign());
  if (ids.empty()) return;
  // The window may be gone by the time the posted closure runs.
  QPointer<QWidget> w(window);
  // Moved only after the ids are known, since the services are not usable here afterwards.
  auto s = std::make_shared<Services>(std::move(services));
  s->post([w, s, ids] {
    if (!w) return;
    auto chosen = std::make_shared<std::string>();
    Modal* m = Make(w, ids, *s, chosen);
    const auto answer = m->ShowModal();
    m->deleteLater();
    if (answer == true && !chosen->empty()) Apply(*chosen, *s);
  });
}

Modal* SeasonNotice::Make(QWidget* owner, const std::vector<std::string>& ids, const Services& services,
                          std::shared_ptr<std::string> chosen) {
  auto* m = new Modal(owner, Q(Lang::Tr("계절 디자인이 나왔습니다")), QString(), NoticeGlyph, Ui::HighlightTone,
                      DialogWidth);
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  std::string text = "• " + Lang::Tr("이 계절에만 쓸 수 있는 디자인으로 바꿔 보세요.");
  if (ids.size() > 1) text += "\n• " + Lang::Tr("여러 디자인 가운데 하나를 고르세요.");
  auto* lead = Ui::Text(Q(text), 14, Ui::Secondary, 400, true);
  lead->setObjectName("seasonText");
  v->addWidget(lead);
  auto* row = new QWidget;
  row->setObjectName("seasonTiles");
  auto* flow = new FlowLayout(row);
  flow->setContentsMargins(0, 2, 0, -10);
  auto tiles = std::make_shared<std::vector<std::pair<std::string, QPointer<QWidget>>>>();
  const size_t offered = std::min<size_t>(ids.size(), MaxOffered);
  // The first design is preselected, so accepting without a click still yields one.
  if (offered) *chosen = ids.front();
  for (size_t i = 0; i < offered; ++i) {
    const std::string id = ids[i];
    auto select = services.select;
    // The list of tiles is shared and filled after each tile is made, so a click on the first tile
    // also reaches the later ones. Each click sets the mark on all of them, leaving exactly the
    // clicked one chosen.
    QWidget* tile = services.tile(id, Q(DesignTable::NameOf(id)), i == 0, [tiles, id, chosen, select] {
      *chosen = id;
      for (auto& [k, t] : *tiles)
        if (t && select) select(t, k == id);
    });
    tile->setObjectName(Q("season_" + id));
    flow->addWidget(tile);
    tiles->emplace_back(id, tile);
  }
  v->addWidget(row);
  m->SetContent(content);
  m->AddButton(Q(Lang::Tr("나중에")), false);
  m->AddButton(Q(Lang::Tr("적용")), true);
  return m;
}

void SeasonNotice::Apply(const std::string& id, const Services& services) {
  // Read before the new values overwrite them; the undo keeps these copies.
  const std::string oldDesign = StoredDesign(), oldMode = StoredMode();
  // A design that asks for a colour mode brings it along, otherwise the stored mode stays. A light
  // design chosen in dark mode thus switches both settings, and the undo has to restore both.
  Store(id, DesignTable::TagFor(id, oldMode).value_or(oldMode), services);
  Base::App::Log("Season notice: switched to design " + id);
  if (!services.notify) return;
  services.notify(Q(Lang::TrFormat("디자인을 {0}(으)로 바꿨습니다", DesignTable::NameOf(id))), AppliedGlyph,
                  Q(Lang::Tr("되돌리기")), [oldDesign, oldMode, services] { Store(oldDesign, oldMode, services); },
                  UndoMs);
}

}  // namespace Pylonar::UI
