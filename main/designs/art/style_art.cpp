/*
 * Sends each drawing or title request to the painter of the design it names. A table built on
 * first use holds one row of hooks per design; the small functions before it fill those hooks,
 * mostly with lambdas that unpack the request's arguments for the painter. A request finds the row
 * by identifier and calls the hook, or reports that there is none. Register and Restore change the
 * same table, so their effect shows from the next request on. Nothing here locks it.
 */
#include "main/designs/art/style_art.h"

#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QLabel>

#include "main/designs/art/animal_art.h"
#include "main/designs/art/animal_backdrop.h"
#include "main/designs/art/blueprint_art.h"
#include "main/designs/art/camp_art.h"
#include "main/designs/art/camp_widgets.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/crt_art.h"
#include "main/designs/art/dan_art.h"
#include "main/designs/art/design_connect_art.h"
#include "main/designs/art/ink_art.h"
#include "main/designs/art/metro_art.h"
#include "main/designs/art/neon_art.h"
#include "main/designs/art/note_art.h"
#include "main/designs/art/pixel_art.h"
#include "main/designs/art/post_art.h"
#include "main/designs/art/sky_art.h"
#include "main/designs/registry/design_table.h"
#include "main/designs/connecting/connect_card.h"
#include "main/designs/connecting/designs.h"
#include "main/kit/look.h"

namespace Pylonar::Designs {

namespace {
using Route = StyleArt::Route;
constexpr uint32_t Pending = DesignConnectArt::Pending;

// The identifier is matched exactly, and the route decides whether StyleArt::Has counts the
// design. Empty hooks are allowed: the design is then known but has nothing to draw.
struct Row {
  std::string design;
  Route route;
  DesignHooks hooks;
};

// Zero offset spreads the shadow evenly round the letters, which makes it a glow. The colour's own
// alpha is replaced by 0.55. The label owns the effect, and setting a new one deletes the one
// before, so repeated calls do not pile up effects.
void Shadow(QLabel& title, uint32_t colour, double blur) {
  auto* glow = new QGraphicsDropShadowEffect(&title);
  QColor c = QColor::fromRgba(colour);
  c.setAlphaF(0.55);
  glow->setColor(c);
  glow->setBlurRadius(blur);
  glow->setOffset(0, 0);
  title.setGraphicsEffect(glow);
}

// Alpha is written as 0 to 255, not as a fraction: 0xFF9CFF9C becomes rgba(156,255,156,255).
QString Rgba(QColor c) { return QString("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()); }

// In the label's own sheet, which the program's style sheet does not override.
void TitleFont(QLabel& title, bool) {
  // Appending keeps the declarations already there, so the sheet must be empty or a bare list
  // ending in a semicolon, without selectors. Each call appends again. The unused bool gives the
  // function the signature of the styleTitle hook.
  title.setStyleSheet(title.styleSheet() + QString(" font-family: \"%1\";").arg(StyleArt::TitleFamily));
}

// As in the functions below, the designated initialisers must follow the order of the fields in
// DesignHooks, and a hook left out stays empty. The lambdas are needed where the painter's
// parameters differ from the hook's.
DesignHooks Blueprint() {
  return {.backdrop = BlueprintArt::DrawBackdrop,
          .mini = BlueprintArt::DrawMini,
          .scene = [](Canvas& c, const UI::SceneArgs& a) { BlueprintArt::DrawConnectScene(c, a.t, a.terminal); },
          .stepMark = [](Canvas& c, const UI::StepMarkArgs& a) {
            BlueprintArt::DrawStepMark(c, a.centre, a.index, a.current, Pending, a.age);
          },
          .titleMarks = BlueprintArt::TitleMarks};
}

// The scene also gets the clock seconds, and the title is put into a holder of its own. The marks
// hook makes a new LiveFire on each call, so a caller must take charge of what it gets.
DesignHooks Camp() {
  return {.backdrop = CampArt::DrawBackdrop,
          .mini = CampArt::DrawMini,
          .scene = [](Canvas& c, const UI::SceneArgs& a) { CampArt::DrawConnectScene(c, a.t, a.terminal, a.clockSeconds); },
          .stepMark = [](Canvas& c, const UI::StepMarkArgs& a) { CampArt::DrawStepMark(c, a.centre, a.index, a.current, a.age); },
          .titleMarks = []() -> std::vector<QWidget*> { return {new LiveFire}; },
          .wrapTitle = [](QLabel* title) -> QWidget* { return CampSign::Wrap(title); }};
}

DesignHooks Crt() {
  return {.backdrop = CrtArt::DrawBackdrop,
          .mini = CrtArt::DrawMini,
          .scene = [](Canvas& c, const UI::SceneArgs& a) { CrtArt::DrawConnectScene(c, a.t, a.terminal); },
          .stepMark = [](Canvas& c, const UI::StepMarkArgs& a) { CrtArt::DrawStepMark(c, a.centre, a.index, a.current, a.age); },
          .titleMarks = CrtArt::TitleMarks,
          .styleTitle = [](QLabel& title, bool light) {
    // Light mode leaves the label untouched, both colour and glow.
    if (light) return;
    QColor colour = QColor::fromRgba(StyleArt::CrtTitle);
    QPalette pal = title.palette();
    pal.setColor(QPalette::WindowText, colour);
    title.setPalette(pal);
    // Within one sheet the later declaration wins, so this overrides a colour set earlier in the
    // label's sheet. The palette alone would lose to such a colour.
    title.setStyleSheet(title.styleSheet() + QString(" color: %1;").arg(Rgba(colour)));
    Shadow(title, StyleArt::CrtGlow, 16);
  }};
}

DesignHooks Dan() {
  return {.backdrop = DanArt::DrawBackdrop,
          .mini = [](Canvas& c, QSizeF size, bool) { DanArt::DrawMini(c, size); },
          .scene = [](Canvas& c, const UI::SceneArgs& a) { DanArt::DrawConnectScene(c, a.t, a.terminal); },
          .stepMark = [](Canvas& c, const UI::StepMarkArgs& a) { DanArt::DrawStepMark(c, a.centre, a.index, a.current, a.age); },
          .styleTitle = TitleFont};
}

DesignHooks Ink() {
  return {.backdrop = InkArt::DrawBackdrop,
          .mini = InkArt::DrawMini,
          .scene = [](Canvas& c, const UI::SceneArgs& a) { InkArt::DrawConnectScene(c, a.t, a.terminal); },
          .stepMark = [](Canvas& c, const UI::StepMarkArgs& a) {
            InkArt::DrawStepMark(c, a.centre, a.index, a.current, Pending, a.age, false);
          },
          .styleTitle = TitleFont};
}

// No window backdrop and no title style: the line, the train and the station sign carry it.
DesignHooks Metro() {
  return {.mini = [](Canvas& c, QSizeF size, bool) { MetroArt::DrawMini(c, size); },
          .scene = [](Canvas& c, const UI::SceneArgs& a) { MetroArt::DrawConnectScene(c, a.t, a.terminal); },
          .stepMark = [](Canvas& c, const UI::StepMarkArgs& a) { MetroArt::DrawStepMark(c, a.centre, a.index, a.current, a.age); },
          .titleMarks = MetroArt::TitleMarks};
}

DesignHooks Neon() {
  return {.backdrop = NeonArt::DrawBackdrop,
          .mini = NeonArt::DrawMini,
          .scene = [](Canvas& c, const UI::SceneArgs& a) { NeonArt::DrawConnectScene(c, a.t, a.terminal); },
          .stepMark = [](Canvas& c, const UI::StepMarkArgs& a) {
            NeonArt::DrawStepMark(c, a.centre, a.index, a.current, Pending, a.age);
          },
          .styleTitle = [](QLabel& title, bool light) {
            // The glow belongs to dark mode; in light mode the title stays as it is.
            if (!light) Shadow(title, NeonArt::Primary, 18);
          }};
}

DesignHooks Note() {
  return {.backdrop = NoteArt::DrawBackdrop,
          .mini = NoteArt::DrawMini,
          .scene = [](Canvas& c, const UI::SceneArgs& a) { NoteArt::DrawConnectScene(c, a.t, a.terminal); },
          .stepMark = [](Canvas& c, const UI::StepMarkArgs& a) {
            NoteArt::DrawStepMark(c, a.centre, a.index, a.current, Pending, a.age);
          },
          .titleMarks = NoteArt::TitleMarks,
          .styleTitle = [](QLabel& title, bool light) {
            // A highlighter stroke behind the lower part of the letters.
            QColor band = QColor::fromRgba(StyleArt::NoteBand);
            band.setAlpha(light ? 180 : 60);
            QString clear = Rgba(QColor(255, 255, 255, 0)), mark = Rgba(band);
            // Two stops at the same position give a hard edge instead of a fade: clear down to 56%
            // of the height, the band to 86%, then clear again. On a label 50 pixels high the
            // stroke runs from 28 to 43.
            title.setStyleSheet(title.styleSheet() +
                                QString(" background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0.56 %1, "
                                        "stop:0.56 %2, stop:0.86 %2, stop:0.86 %1);")
                                    .arg(clear, mark));
          }};
}

// Called directly by the same callers, so its row is a direct one.
DesignHooks Pixel() {
  return {.backdrop = PixelArt::DrawBackdrop,
          .mini = PixelArt::DrawMini,
          .scene = [](Canvas& c, const UI::SceneArgs& a) { PixelArt::DrawConnectScene(c, a.lift, a.top, a.t); },
          .stepMark = [](Canvas& c, const UI::StepMarkArgs& a) {
            PixelArt::DrawStepMark(c, a.centre, a.index, a.current, Pending, a.age);
          },
          .titleMarks = PixelArt::TitleMarks};
}

DesignHooks Post() {
  return {.backdrop = PostArt::DrawBackdrop,
          .mini = PostArt::DrawMini,
          .scene = [](Canvas& c, const UI::SceneArgs& a) {
            // The title does not come with the scene's arguments but is asked from the connect
            // card at each drawing.
            PostArt::DrawConnectScene(c, a.t, a.terminal, UI::ConnectCard::LastTitle());
          },
          .stepMark = [](Canvas& c, const UI::StepMarkArgs& a) { PostArt::DrawStepMark(c, a.centre, a.index, a.current, a.age); },
          .titleMarks = PostArt::TitleMarks};
}

DesignHooks Sky() {
  return {.backdrop = SkyArt::DrawBackdrop,
          .mini = SkyArt::DrawMini,
          .scene = [](Canvas& c, const UI::SceneArgs& a) { SkyArt::DrawConnectScene(c, a.t, a.terminal); },
          .stepMark = [](Canvas& c, const UI::StepMarkArgs& a) { SkyArt::DrawStepMark(c, a.centre, a.index, a.current, a.age); },
          .titleMarks = SkyArt::TitleMarks};
}

// The animal designs: their backdrop extras and small backdrop, their marks beside the title,
// and the dog's paw prints and the
// butterfly's life as step markers.
DesignHooks Animal(const char* design) {
  // The lambdas keep the bare pointer, not a copy of the text, and live on in the table, so the
  // argument must outlast them, as a string constant does.
  DesignHooks h{.backdrop = [design](Canvas& c, QSizeF size, bool light) { AnimalBackdrop::DrawExtras(c, size, design, light); },
                .mini = [design](Canvas& c, QSizeF size, bool light) { AnimalBackdrop::DrawMiniExtras(c, size, design, light); },
                .titleMarks = [design]() -> std::vector<QWidget*> { return {AnimalArt::Mark(design)}; }};
  // Wrapping in std::string compares the text; comparing the two pointers could fail for equal
  // names. The cat and space designs match neither test and get no step marker, so DrawStepMark
  // returns false for them.
  if (std::string(design) == AnimalArt::Dog)
    h.stepMark = [](Canvas& c, const UI::StepMarkArgs& a) {
      AnimalArt::PawStep(c, a.centre, a.index, a.current, a.accent.rgba(), Pending, a.age);
    };
  if (std::string(design) == AnimalArt::Butterfly)
    h.stepMark = [](Canvas& c, const UI::StepMarkArgs& a) {
      AnimalArt::ButterflyStep(c, a.centre, a.index, a.current, Pending, a.age);
    };
  return h;
}

// One row per design. Painters of designs that have none yet here (the games' designs) add
// their hooks with Register from above this library.
std::vector<Row>& Table() {
  // Being local to the function, the rows are built at the first call, so code that runs during
  // static initialisation can already register hooks. Rows with {} still count for Has and Knows.
  // Identifiers must be unique, since Find stops at the first match.
  static std::vector<Row> rows = {
      {DesignTable::Adventure, Route::Style, {}},
      {DesignTable::Blueprint, Route::Style, Blueprint()},
      {DesignTable::BugHunt, Route::Style, {}},
      {DesignTable::Camp, Route::Style, Camp()},
      {DesignTable::Crt, Route::Style, Crt()},
      {DesignTable::Dan, Route::Style, Dan()},
      {DesignTable::Fishing, Route::Style, {}},
      {DesignTable::FossilDig, Route::Style, {}},
      {DesignTable::Ink, Route::Style, Ink()},
      {DesignTable::Metro, Route::Style, Metro()},
      {DesignTable::Neon, Route::Style, Neon()},
      {DesignTable::Note, Route::Style, Note()},
      {DesignTable::Plant, Route::Style, {}},
      {DesignTable::Post, Route::Style, Post()},
      {DesignTable::Sky, Route::Style, Sky()},
      {DesignTable::WorldTrip, Route::Style, {}},
      {UI::Designs::Sprite, Route::Direct, Pixel()},
      {AnimalArt::Cat, Route::Direct, Animal(AnimalArt::Cat)},
      {AnimalArt::Dog, Route::Direct, Animal(AnimalArt::Dog)},
      {AnimalArt::Space, Route::Direct, Animal(AnimalArt::Space)},
      {AnimalArt::Butterfly, Route::Direct, Animal(AnimalArt::Butterfly)},
  };
  return rows;
}

// The pointer leads into the vector, and adding a row may move the rows. Do not keep it, or the
// hooks reached through it, across a Register call, and do not register a design from inside a
// running hook.
Row* Find(const std::string& design) {
  for (Row& r : Table())
    if (design == r.design) return &r;
  return nullptr;
}

const DesignHooks* HooksOf(const std::string& design) {
  const Row* r = Find(design);
  return r ? &r->hooks : nullptr;
}

// An empty hook leaves the present one in place, which is what lets Register fill in single hooks.
template <class F>
void Take(F& mine, F& given) {
  if (given) mine = std::move(given);
}
}  // namespace

// A direct design is in the table but gives false here, while Knows gives true.
bool StyleArt::Has(const std::string& design) {
  const Row* r = Find(design);
  return r && r->route == Route::Style;
}

bool StyleArt::Knows(const std::string& design) { return Find(design) != nullptr; }

bool StyleArt::HasBackdrop(const std::string& d) {
  const DesignHooks* h = HooksOf(d);
  return h && h->backdrop;
}
bool StyleArt::HasMini(const std::string& d) {
  const DesignHooks* h = HooksOf(d);
  return h && h->mini;
}
bool StyleArt::HasScene(const std::string& d) {
  const DesignHooks* h = HooksOf(d);
  return h && h->scene;
}

// As in the three functions below, false means that no painter was called, so the caller can tell
// that nothing was drawn and use something else.
bool StyleArt::DrawBackdrop(Canvas& c, QSizeF size, const std::string& design, bool light) {
  const DesignHooks* h = HooksOf(design);
  if (!h || !h->backdrop) return false;
  h->backdrop(c, size, light);
  return true;
}

bool StyleArt::DrawMini(Canvas& c, QSizeF size, const std::string& design, bool light) {
  const DesignHooks* h = HooksOf(design);
  if (!h || !h->mini) return false;
  h->mini(c, size, light);
  return true;
}

bool StyleArt::DrawConnectScene(Canvas& c, const UI::SceneArgs& a) {
  const DesignHooks* h = HooksOf(a.design);
  if (!h || !h->scene) return false;
  h->scene(c, a);
  return true;
}

bool StyleArt::DrawStepMark(Canvas& c, const UI::StepMarkArgs& a) {
  const DesignHooks* h = HooksOf(a.design);
  if (!h || !h->stepMark) return false;
  h->stepMark(c, a);
  return true;
}

// The fallback depends on the route, not on whether marks exist. A direct design such as the cat
// gets the blueprint's marks here, while a painted design without the hook, such as ink, gets an
// empty list.
std::vector<QWidget*> StyleArt::TitleMarksOf(const std::string& design) {
  const DesignHooks* h = Has(design) && design != DesignTable::Blueprint ? HooksOf(design) : HooksOf(DesignTable::Blueprint);
  return h && h->titleMarks ? h->titleMarks() : std::vector<QWidget*>{};
}

// Asking Has first keeps the blueprint fallback of TitleMarksOf out of reach: a direct design gets
// its own marks and an unknown one none.
std::vector<QWidget*> StyleArt::MarksFor(const std::string& design) {
  if (Has(design)) return TitleMarksOf(design);
  const DesignHooks* h = HooksOf(design);
  return h && h->titleMarks ? h->titleMarks() : std::vector<QWidget*>{};
}

// The mode is that of the current look, even when the design passed is not the one in use, so the
// look must be set before this call.
void StyleArt::StyleTitle(QLabel& title, const std::string& design) {
  const DesignHooks* h = HooksOf(design);
  if (h && h->styleTitle) h->styleTitle(title, UI::Look::Current()->IsLight());
}

// Without a wrapper the title itself comes back, so the result can go into the row either way.
QWidget* StyleArt::TitleHolder(QLabel* title, const std::string& design) {
  const DesignHooks* h = HooksOf(design);
  return h && h->wrapTitle ? h->wrapTitle(title) : title;
}

// For a design already in the table the route argument is ignored and the row keeps its own. A new
// design returns empty hooks; giving those to Restore empties the row but does not remove it, so
// Knows stays true.
DesignHooks StyleArt::Register(const std::string& design, Route route, DesignHooks hooks) {
  Row* r = Find(design);
  if (!r) {
    Table().push_back({design, route, std::move(hooks)});
    return {};
  }
  // The copy must be taken before the hooks are replaced, because it is what the caller later
  // hands to Restore.
  DesignHooks before = r->hooks;
  Take(r->hooks.backdrop, hooks.backdrop);
  Take(r->hooks.mini, hooks.mini);
  Take(r->hooks.scene, hooks.scene);
  Take(r->hooks.stepMark, hooks.stepMark);
  Take(r->hooks.titleMarks, hooks.titleMarks);
  Take(r->hooks.styleTitle, hooks.styleTitle);
  Take(r->hooks.wrapTitle, hooks.wrapTitle);
  return before;
}

// Replaces the whole set, empty hooks included, which Register cannot do. If plant was lent a
// backdrop, this takes it away again. An unknown design is ignored.
void StyleArt::Restore(const std::string& design, DesignHooks hooks) {
  if (Row* r = Find(design)) r->hooks = std::move(hooks);
}

}  // namespace Pylonar::Designs
