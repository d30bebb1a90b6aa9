/*
 * Answers, for a design's id, how that design differs in looks: corner scale, splash length, card
 * style, protocol colours and state mark. The answers come from constant tables and comparisons of
 * the id, and an id that matches nothing gets a neutral fallback instead of an error. Nothing
 * changes after the two function-local lists are built on first use, so the calls need no
 * particular order. Only Ids reads the design table; the other methods do not check that an id
 * exists there.
 */
#include "main/designs/splash/design_news.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "main/designs/registry/design_table.h"

namespace Pylonar::UI {

using Designs::DesignTable;

namespace {

// Compares the text exactly, including case, so "Cat" does not match "cat".
bool OneOf(const std::string& id, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return id == n; });
}

// ---- State-mark shapes, on a 24-unit grid ----
constexpr const char* Circle = "M12 4 C16.4 4 20 7.6 20 12 C20 16.4 16.4 20 12 20 C7.6 20 4 16.4 4 12 C4 7.6 7.6 4 12 4 Z";
constexpr const char* Star = "M12 3 L14.6 9 L21 9.3 L16 13.4 L17.8 20 L12 16.3 L6.2 20 L8 13.4 L3 9.3 L9.4 9 Z";
constexpr const char* Heart =
    "M12 20 C6 15.5 3 12.5 3 9 C3 6.2 5.2 4 7.8 4 C9.6 4 11 5 12 6.6 C13 5 14.4 4 16.2 4 C18.8 4 21 6.2 21 9 "
    "C21 12.5 18 15.5 12 20 Z";
constexpr const char* Leaf = "M5 19 C5 10 10 5 19 5 C19 14 14 19 5 19 Z";
constexpr const char* Drop = "M12 3 C15 8 18 11 18 14.5 C18 17.8 15.3 20 12 20 C8.7 20 6 17.8 6 14.5 C6 11 9 8 12 3 Z";
constexpr const char* Diamond = "M12 3 L21 12 L12 21 L3 12 Z";
constexpr const char* Square = "M5 5 L19 5 L19 19 L5 19 Z";
constexpr const char* Triangle = "M12 4 L21 19 L3 19 Z";
constexpr const char* Hexagon = "M12 3 L19.8 7.5 L19.8 16.5 L12 21 L4.2 16.5 L4.2 7.5 Z";
constexpr const char* Moon = "M15 3 C10 4 7 8 7 12.5 C7 17 10.5 20.5 15 21 C10 21.5 4 18 4 12 C4 6.5 9 2.5 15 3 Z";
constexpr const char* Pixel = "M6 6 L10 6 L10 10 L14 10 L14 6 L18 6 L18 18 L6 18 Z";
constexpr const char* Bar = "M4 10 L20 10 L20 14 L4 14 Z";

// A design's own state mark: icon, form-2 icon, form-2 scale and its two colour texts.
struct OwnMark {
  const char* id;
  const char* icon;
  const char* form2;
  double scale;
  const char* dark;
  const char* light;
};

// Keep the count in step with the rows. One row too many does not compile, but one too few leaves
// a null id at the end, which MarkFor would compare with a string. An id listed here also hides
// any branch for it further down in MarkFor.
constexpr std::array<OwnMark, 22> OwnMarks{{
    {"crt", Square, Bar, 0.85, "#7CFFB2", "#1F8A4C"},
    {"ink", Drop, Circle, 0.7, "#E8E2D6", "#2B2622"},
    {"sky", Circle, Moon, 0.85, "#FFD36B", "#E39B17"},
    {"camp", Triangle, Diamond, 0.9, "#FFB15C", "#C4622A"},
    {"neon", Hexagon, Circle, 0.75, "#FF4FD8", "#C21A9E"},
    {"post", Square, Diamond, 0.9, "#F0C36B", "#B5412B"},
    {"arcade", Pixel, Square, 0.8, "#7DF9FF", "#1E7FD6"},
    {"worldtrip", Circle, Triangle, 0.9, "#6FC3FF", "#1F6FB5"},
    {"plant", Leaf, Drop, 0.9, "#8EE07A", "#3E8F2E"},
    {"metro", Circle, Bar, 0.95, "#FFCE3A", "#D6262E"},
    {"cat", Heart, Circle, 1.0, "#FFC27A", "#C8741E"},
    {"bughunt", Hexagon, Leaf, 0.85, "#B5E36B", "#5E8F2E"},
    {"sunrise", Circle, Moon, 1.0, "#FFB86B", "#E0742A"},
    {"summer", Circle, Star, 0.85, "#FFD24A", "#F08A1C"},
    {"spring", Heart, Leaf, 0.8, "#FFB3CF", "#D2648F"},
    {"orbit", Circle, Star, 0.72, "#9AA8FF", "#5563D6"},
    {"note", Square, Triangle, 0.72, "#A7C4FF", "#3A63C8"},
    {"candy", Circle, Heart, 0.8, "#FF8FC7", "#D13C8C"},
    {"dan", Diamond, Hexagon, 0.85, "#FF6B5A", "#2F8A6E"},
    {"butterfly", Heart, Drop, 0.85, "#C5A8FF", "#7C45D6"},
    {"blueprint", Square, Diamond, 0.8, "#9ED0FF", "#1F5FA8"},
    {"adventure", Pixel, Square, 0.85, "#FFD36B", "#B5821F"},
}};

// ---- Protocol colours ----
struct Trio {
  const char *a, *b, *c;
};
// One palette in two versions, for dark and light surfaces. Many designs share a group, so
// changing a colour here changes it for each row that points to the group.
struct Group {
  Trio dark, light;
};
constexpr Group Cool{{"#6F97FF", "#4FD9A0", "#FFBA5C"}, {"#3A6FD8", "#2E9E6B", "#C77A12"}};
constexpr Group Night{{"#9AA8FF", "#7FE0D0", "#F5C26B"}, {"#5563D6", "#238C7E", "#B5821F"}};
constexpr Group Warm{{"#F29A5B", "#9CCB6A", "#E8C65A"}, {"#C4622A", "#5E8F2E", "#A88414"}};
constexpr Group Pastel{{"#F4A6C6", "#A6D8F4", "#F9D98B"}, {"#D2648F", "#3F8FC0", "#C39522"}};
constexpr Group Mono{{"#E6E6E6", "#B0B0B0", "#8A8A8A"}, {"#2B2B2B", "#555555", "#7A7A7A"}};

// Three colours come from the shared group, and just the fourth belongs to the design. Some rows
// repeat the design's mark colours as separate text, "crt" for example, so a change to one does
// not carry over to the other.
struct ProtocolRow {
  const char* id;
  const Group* group;
  const char *dark4, *light4;  // the colour of index 3
};

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. The search takes the first match, so a second row with the same id would have no effect.
const std::vector<ProtocolRow>& ProtocolRows() {
  static const std::vector<ProtocolRow> rows = {
      {"default", &Cool, "#C5A8FF", "#7C45D6"},    {"glowline", &Cool, "#FF8FC7", "#D13C8C"},
      {"liquid", &Cool, "#7DF9FF", "#1E7FD6"},     {"mesh", &Cool, "#E6E6E6", "#555555"},
      {"night", &Night, "#FFE9A8", "#8A6A10"},     {"leaves", &Warm, "#E3B04F", "#8F5A1C"},
      {"sunrise", &Warm, "#FFB86B", "#E0742A"},    {"trace", &Mono, "#6F97FF", "#3A6FD8"},
      {"code-rain", &Night, "#7CFFB2", "#1F8A4C"}, {"blossom", &Pastel, "#FFC2D6", "#C2507A"},
      {"pet", &Pastel, "#FFC27A", "#C8741E"},      {"cat", &Pastel, "#FFD36B", "#B5821F"},
      {"butterfly", &Pastel, "#C5A8FF", "#7C45D6"}, {"orbit", &Night, "#FF8FC7", "#C21A9E"},
      {"garland", &Warm, "#FF6B5A", "#B5412B"},    {"snow", &Cool, "#DDEBFF", "#4F6F9A"},
      {"arcade", &Cool, "#FF4FD8", "#C21A9E"},     {"new-year", &Warm, "#FFD24A", "#B5821F"},
      {"badges", &Pastel, "#FF8FC7", "#D13C8C"},   {"candy", &Pastel, "#FF8FC7", "#D13C8C"},
      {"spring", &Pastel, "#B5E36B", "#5E8F2E"},   {"summer", &Cool, "#FFD24A", "#F08A1C"},
      {"drift", &Warm, "#E3B04F", "#8F5A1C"},      {"neon", &Night, "#FF4FD8", "#C21A9E"},
      {"note", &Cool, "#A7C4FF", "#3A63C8"},       {"ink", &Mono, "#C9402E", "#A3261B"},
      {"blueprint", &Cool, "#9ED0FF", "#1F5FA8"},  {"fishing", &Cool, "#6FC3FF", "#1F6FB5"},
      {"sky", &Cool, "#FFD36B", "#E39B17"},        {"plant", &Warm, "#8EE07A", "#3E8F2E"},
      {"metro", &Cool, "#FFCE3A", "#D6262E"},      {"worldtrip", &Cool, "#6FC3FF", "#1F6FB5"},
      {"post", &Warm, "#F0C36B", "#B5412B"},       {"crt", &Night, "#7CFFB2", "#1F8A4C"},
      {"dan", &Warm, "#2F8A6E", "#2F8A6E"},        {"adventure", &Warm, "#FFD36B", "#B5821F"},
      {"bughunt", &Warm, "#B5E36B", "#5E8F2E"},    {"fossildig", &Warm, "#D9B38C", "#8F6A44"},
      {"camp", &Warm, "#FFB15C", "#C4622A"},
  };
  return rows;
}

}  // namespace

// Keeps the table's order and leaves out the default design. strcmp is needed because comparing
// two C strings with != would compare addresses, not text. The list is made once and does not
// follow later changes to the table.
const std::vector<std::string>& DesignNews::Ids() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& r : DesignTable::Rows())
      if (std::strcmp(r.id, DesignTable::Default) != 0) out.emplace_back(r.id);
    return out;
  }();
  return ids;
}

double DesignNews::CornerScaleOf(const std::string& design) {
  if (OneOf(design, {"sea", "ribbons"})) return 1.25;
  if (design == "fishing") return 1.1;
  if (design == "ink") return 0.7;
  if (design == "note") return 0.6;
  if (OneOf(design, {"code-rain", "trace"})) return 0.45;
  if (design == "blueprint") return 0.3;
  if (design == "arcade") return 0.25;
  return 1.0;
}

// A design has to be listed here to get true. Unknown ids and some with scenes of their own, such
// as "fishing", get false.
bool DesignNews::HasLongSplash(const std::string& design) {
  return OneOf(design, {"cat", "pet", "orbit", "arcade", "butterfly", "snow", "garland", "spring", "summer", "drift",
                        "candy", "badges", "new-year", "ink", "neon", "note", "blueprint", "adventure"});
}

// For "trace" the id itself is returned as the style's name, so renaming that design would also
// rename its card style.
std::string DesignNews::CardStyleOf(const std::string& design) {
  if (OneOf(design, {"sea", "ribbons"})) return PairedStyle;
  if (design == "trace") return design;
  return DefaultStyle;
}

// The length of the result varies: eight colours for "sea" and "ribbons", four for a design in
// ProtocolRows, none for any other id. Callers have to check the size before indexing. The two
// special designs are answered first, so a table row for them would not be reached.
std::vector<std::string> DesignNews::ProtocolColoursOf(const std::string& design, bool light) {
  if (design == "sea")
    return light ? std::vector<std::string>{"#3FA7D6", "#1F6FB5", "#2EB8A6", "#168A7A", "#F2A541", "#DB7F14",
                                            "#8C7AE6", "#5E4CC2"}
                 : std::vector<std::string>{"#6FC8F2", "#3A8FD8", "#5FDBC8", "#27A898", "#FFBA5C", "#E48D22",
                                            "#B1A3FF", "#7F6DE6"};
  if (design == "ribbons")
    return light ? std::vector<std::string>{"#F0707A", "#D4414F", "#4DB6C8", "#1F8EA3", "#F5B35B", "#D98A1E",
                                            "#9C8CF2", "#6E5CD6"}
                 : std::vector<std::string>{"#FF8A92", "#E25563", "#67CBDC", "#2AA0B5", "#FFC577", "#E69B30",
                                            "#B1A3FF", "#7F6DE6"};
  for (const auto& r : ProtocolRows())
    if (design == r.id) {
      const Trio& t = light ? r.group->light : r.group->dark;
      // The fourth colour has to follow the same light or dark choice as the group. "night" on
      // dark gives "#9AA8FF", "#7FE0D0", "#F5C26B" and then its own "#FFE9A8".
      return {t.a, t.b, t.c, light ? r.light4 : r.dark4};
    }
  return {};
}

// Starts from a mark without an icon and a form-2 scale of 0.75, which is what an unknown id gets
// back. The table of own marks is searched first, then the branches for the remaining designs.
// Fields that a path does not set keep the defaults of StateMark::Mark.
StateMark::Mark DesignNews::MarkFor(const std::string& design) {
  StateMark::Mark m;
  m.iconPath = NoMark;
  m.form2Scale = 0.75;
  for (const auto& o : OwnMarks)
    if (design == o.id) {
      // The rows carry no angles, so these marks keep the default ones; a design that needs a tilt
      // has to be handled in a branch below.
      m.iconPath = o.icon;
      m.form2IconPath = o.form2;
      m.form2Scale = o.scale;
      m.darkColour = o.dark;
      m.lightColour = o.light;
      return m;
    }
  // Writes straight into m and leaves the form-2 icon and the first form's angle alone. A branch
  // that wants other values has to set them after this call, as the later ones do.
  auto marked = [&](const char* icon, double scale, double form2Angle, const char* dark, const char* light) {
    m.iconPath = icon;
    m.form2Scale = scale;
    m.form2Angle = form2Angle;
    m.darkColour = dark;
    m.lightColour = light;
  };
  if (design == "garland") marked(Star, 0.8, 0, "#FF6B5A", "#B5412B");
  else if (design == "sea") marked(Drop, 0.7, 0, "#6FC8F2", "#1F6FB5");
  else if (design == "pet") marked(Heart, 0.72, -35, "#FFC27A", "#C8741E");
  else if (design == "drift") marked(Leaf, 0.7, 35, "#E3B04F", "#8F5A1C");
  else if (design == "badges") marked(Heart, 0.72, -18, "#FF8FC7", "#D13C8C");
  else if (design == "blossom") marked(Heart, 0.8, 0, "#FFC2D6", "#C2507A");
  else if (design == "night") marked(Star, 0.7, 0, "#FFE9A8", "#8A6A10");
  else if (design == "fishing") {
    marked(Drop, 0.85, 72, "#3FA7D6", "#3FA7D6");
  } else if (design == "fossildig") {
    // Both forms use the same diamond at the same angle of -35, so form 2 differs in its scale of
    // 0.8 alone.
    marked(Diamond, 0.8, -35, "#D9B38C", "#8F6A44");
    m.form2IconPath = Diamond;
    m.angle = -35;
  } else if (design == "snow" || design == "new-year") {
    // Both designs first receive the snow colours, and the next statement replaces them for
    // "new-year"; swapping the two would lose its gold.
    marked(design == "snow" ? Hexagon : Star, 0.6, 0, "#DDEBFF", "#4F6F9A");
    if (design == "new-year") m.darkColour = "#FFD24A", m.lightColour = "#B5821F";
    m.form2IconPath = NoMark;
  } else if (design == "leaves") {
    // Sets shapes, angles and scale but no colours, so the colours stay at the defaults of Mark.
    // The same holds for "code-rain".
    m.iconPath = Leaf;
    m.angle = 35;
    m.form2Scale = 0.85;
    m.form2Angle = 145;
  } else if (design == "code-rain") {
    m.iconPath = Bar;
    m.form2IconPath = Square;
    m.form2Scale = 1.0;
  } else if (design == "trace") {
    // The first form keeps NoMark from the start of the function, so an icon is set for form 2
    // alone. No colour texts are given here; useAccent is set instead.
    m.form2IconPath = Circle;
    m.form2Scale = 1.0;
    m.useAccent = true;
  }
  return m;
}

}  // namespace Pylonar::UI
