#include "main/designs/art/design_connect_art.h"

#include <map>

#include <QPainter>

#include "main/designs/art/blueprint_art.h"
#include "main/designs/art/camp_art.h"
#include "main/designs/art/canvas.h"
#include "main/designs/art/dan_art.h"
#include "main/designs/art/ink_art.h"
#include "main/designs/art/neon_art.h"
#include "main/designs/art/note_art.h"
#include "main/designs/art/post_art.h"
#include "main/designs/art/space_art.h"
#include "main/designs/registry/design_table.h"
#include "main/ui/connecting/connect_card.h"

namespace Pylonar::Designs {

namespace {
// The designs whose painters draw the connecting card: the scene and the step marker of each.
struct Painter {
  const char* design;
  void (*scene)(Canvas&, const UI::SceneArgs&);
  void (*mark)(Canvas&, const UI::StepMarkArgs&);
};

const Painter Painters[] = {
    {DesignTable::Camp,
     [](Canvas& c, const UI::SceneArgs& a) { CampArt::DrawConnectScene(c, a.t, a.terminal, a.clockSeconds); },
     [](Canvas& c, const UI::StepMarkArgs& a) { CampArt::DrawStepMark(c, a.centre, a.index, a.current, a.age); }},
    {DesignTable::Post,
     [](Canvas& c, const UI::SceneArgs& a) {
       PostArt::DrawConnectScene(c, a.t, a.terminal, UI::ConnectCard::LastTitle());
     },
     [](Canvas& c, const UI::StepMarkArgs& a) { PostArt::DrawStepMark(c, a.centre, a.index, a.current, a.age); }},
    {DesignTable::Neon, [](Canvas& c, const UI::SceneArgs& a) { NeonArt::DrawConnectScene(c, a.t, a.terminal); },
     [](Canvas& c, const UI::StepMarkArgs& a) {
       NeonArt::DrawStepMark(c, a.centre, a.index, a.current, DesignConnectArt::Pending, a.age);
     }},
    {DesignTable::Dan, [](Canvas& c, const UI::SceneArgs& a) { DanArt::DrawConnectScene(c, a.t, a.terminal); },
     [](Canvas& c, const UI::StepMarkArgs& a) { DanArt::DrawStepMark(c, a.centre, a.index, a.current, a.age); }},
    {DesignTable::Ink, [](Canvas& c, const UI::SceneArgs& a) { InkArt::DrawConnectScene(c, a.t, a.terminal); },
     [](Canvas& c, const UI::StepMarkArgs& a) {
       InkArt::DrawStepMark(c, a.centre, a.index, a.current, DesignConnectArt::Pending, a.age, false);
     }},
    {DesignTable::Blueprint,
     [](Canvas& c, const UI::SceneArgs& a) { BlueprintArt::DrawConnectScene(c, a.t, a.terminal); },
     [](Canvas& c, const UI::StepMarkArgs& a) {
       BlueprintArt::DrawStepMark(c, a.centre, a.index, a.current, DesignConnectArt::Pending, a.age);
     }},
    {DesignTable::Note, [](Canvas& c, const UI::SceneArgs& a) { NoteArt::DrawConnectScene(c, a.t, a.terminal); },
     [](Canvas& c, const UI::StepMarkArgs& a) {
       NoteArt::DrawStepMark(c, a.centre, a.index, a.current, DesignConnectArt::Pending, a.age);
     }},
};

const Painter* PainterOf(const std::string& design) {
  for (const Painter& p : Painters)
    if (design == p.design) return &p;
  return nullptr;
}

std::map<std::string, DesignConnectArt::Scene>& AddedScenes() {
  static std::map<std::string, DesignConnectArt::Scene> scenes;
  return scenes;
}
std::map<std::string, DesignConnectArt::Mark>& AddedMarks() {
  static std::map<std::string, DesignConnectArt::Mark> marks;
  return marks;
}
}  // namespace

void DesignConnectArt::AddScene(const std::string& design, Scene scene, Mark mark) {
  AddedScenes()[design] = std::move(scene);
  if (mark) AddedMarks()[design] = std::move(mark);
  else AddedMarks().erase(design);
}

bool DesignConnectArt::HasStyleArt(const std::string& design) {
  return PainterOf(design) != nullptr || AddedScenes().count(design) != 0;
}

bool DesignConnectArt::DrawConnectScene(QPainter& p, const UI::SceneArgs& a) {
  if (const Painter* painter = PainterOf(a.design)) {
    PainterCanvas c(p);
    painter->scene(c, a);
    return true;
  }
  auto added = AddedScenes().find(a.design);
  if (added == AddedScenes().end()) return false;
  PainterCanvas c(p);
  added->second(c, a);
  return true;
}

bool DesignConnectArt::DrawStepMark(QPainter& p, const UI::StepMarkArgs& a) {
  PainterCanvas c(p);
  auto added = AddedMarks().find(a.design);
  if (const Painter* painter = PainterOf(a.design)) painter->mark(c, a);
  else if (added != AddedMarks().end()) added->second(c, a);
  else SpaceArt::DrawStepMark(c, a.centre, a.index, a.current, Pending, a.age);
  return true;
}

void DesignConnectArt::DrawRocket(QPainter& p, QPointF centre, double size, double angle, double flame,
                                  double opacity) {
  PainterCanvas c(p);
  SpaceArt::DrawRocket(c, centre, size, angle, flame, opacity);
}

}  // namespace Pylonar::Designs
