#include "main/designs/news/design_colours.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "main/kit/look.h"
#include "main/kit/ui.h"

namespace Pylonar::Designs {

namespace {

using UI::Look;
using UI::Ui;

// What a design's tables follow from: the tint of its dark surfaces and its accent, whether its
// light mode keeps white paper (else the paper takes the tint), and whether its hint tone is its
// own in the dark modes and in the light mode.
struct Seed {
  const char* id;
  uint32_t tint, accent;
  bool whitePaper = true, ownHint = false, ownLightHint = false;
};

constexpr bool Paper = true, Tinted = false;

// One row per design that has tables, in the order of the design table.
constexpr Seed Seeds[] = {
    {"glowline", 0xFF1A2240u, 0xFF6C8CFFu, Paper},      {"liquid", 0xFF10283Au, 0xFF2EC4E6u, Paper},
    {"ribbons", 0xFF2A1A36u, 0xFFD46BD8u, Paper},       {"mesh", 0xFF16233Au, 0xFF5AA8FFu, Paper},
    {"night", 0xFF0E1430u, 0xFF8FA8FFu, Paper},         {"leaves", 0xFF12281Cu, 0xFF4CC38Au, Paper},
    {"sunrise", 0xFF2E1A1Au, 0xFFFF8A5Cu, Paper},       {"trace", 0xFF102A2Au, 0xFF3FD0C0u, Paper},
    {"code-rain", 0xFF0A1A0Eu, 0xFF39E07Au, Paper, true}, {"blossom", 0xFF2E1824u, 0xFFFF7FB0u, Paper},
    {"sea", 0xFF0E2236u, 0xFF3AA0E0u, Paper},           {"pet", 0xFF2A2016u, 0xFFE8A05Au, Paper},
    {"cat", 0xFF24202Au, 0xFFB88CE0u, Paper},           {"butterfly", 0xFF1E1830u, 0xFFA07CFFu, Paper},
    {"orbit", 0xFF0C1224u, 0xFF7A9CFFu, Paper},         {"garland", 0xFF102418u, 0xFFE85A5Au, Paper},
    {"snow", 0xFF142030u, 0xFF9CCCF0u, Paper},          {"arcade", 0xFF1C1030u, 0xFFFF5AC8u, Paper, true},
    {"new-year", 0xFF1A1630u, 0xFFFFC94Au, Paper},      {"badges", 0xFF2A1420u, 0xFFFF6B8Au, Paper},
    {"candy", 0xFF2A1830u, 0xFFFF8AD0u, Paper},         {"spring", 0xFF1A2A1Au, 0xFF8AD06Bu, Paper},
    {"summer", 0xFF102A30u, 0xFF3AD0D0u, Paper},        {"drift", 0xFF2A1C10u, 0xFFE0903Au, Paper},
    {"neon", 0xFF180E2Au, 0xFFFF3FD2u, Paper, true, true}, {"note", 0xFF1A2030u, 0xFF3F74C8u, Tinted},
    {"ink", 0xFF1E1D1Bu, 0xFFE2553Fu, Tinted, true},    {"blueprint", 0xFF0E2442u, 0xFF5AA8F0u, Tinted, true},
    {"fishing", 0xFF0E2430u, 0xFF2FA0C8u, Tinted},      {"sky", 0xFF122236u, 0xFF5AB0F0u, Paper},
    {"plant", 0xFF142618u, 0xFF5CC070u, Paper},         {"metro", 0xFF181C24u, 0xFF2F9E5Au, Paper},
    {"worldtrip", 0xFF102232u, 0xFF3AA8D8u, Tinted},    {"post", 0xFF261A14u, 0xFFD8553Au, Tinted},
    {"crt", 0xFF0E1A12u, 0xFF59E08Au, Paper, true, true}, {"dan", 0xFF221614u, 0xFFD6453Au, Tinted},
    {"adventure", 0xFF1E1A12u, 0xFFE0B040u, Tinted},    {"bughunt", 0xFF16220Eu, 0xFF9AC83Au, Tinted},
    {"fossildig", 0xFF261E14u, 0xFFC8904Au, Tinted},    {"camp", 0xFF1A1A12u, 0xFFE8902Au, Tinted, true},
};

// How an entry follows the design.
enum class Role { Surface, Text, Accent, Selection, Highlight, Warning, Hint, Kept, White };

struct Entry {
  uint32_t base;
  Role role;
};

// The 35 base colours. The tones come from the kit itself; the rest are the kit's surfaces
// (tool tip, hovers, pressed fills, scroll handle, selection, shade, tab face, disabled text,
// knob, input and menu fills), the transfer panel's fill, white, and the application style's
// surfaces.
const std::array<Entry, DesignColours::Count>& Entries() {
  static const std::array<Entry, DesignColours::Count> e = {{
      {Ui::BackgroundTone.argb, Role::Surface},  // 1
      {Ui::BandTone.argb, Role::Surface},        // 2
      {Ui::CardTone.argb, Role::Surface},        // 3: the card fill
      {0xFF0B0D11u, Role::Surface},              // 4: tool tips
      {Ui::SubtleTone.argb, Role::Surface},      // 5
      {Ui::LineTone.argb, Role::Surface},        // 6: the card border
      {0xFF2A303Bu, Role::Surface},              // 7: hover
      {0xFF2E3440u, Role::Surface},              // 8: pressed hover
      {0xFF343B49u, Role::Surface},              // 9: pressed
      {0xFF3A4252u, Role::Surface},              // 10: scroll handle
      {0xFF25426Eu, Role::Selection},            // 11: selection
      {0xFF000000u, Role::Kept},                 // 12: shade
      {0xFF20242Du, Role::Surface},              // 13: tab face
      {0xFF4A5262u, Role::Text},                 // 14: disabled text
      {0xFFF2F4F8u, Role::Text},                 // 15: knob and tool-tip text
      {0xFF161C28u, Role::Surface},              // 16: the transfer panel
      {0xFF222A3Au, Role::Surface},              // 17: dividers
      {0xFF3A4458u, Role::Surface},              // 18: strong borders
      {0xFF161920u, Role::Surface},              // 19: input fill
      {0xFF1C2028u, Role::Surface},              // 20: menu fill
      {Ui::TextTone.argb, Role::Text},           // 21: primary text
      {0xFF0F131Cu, Role::Surface},              // 22: deep panels
      {0xFF1C2433u, Role::Surface},              // 23: style cards
      {Ui::AccentTone.argb, Role::Accent},       // 24: the tool buttons' accent
      {0xFF3B6FE0u, Role::Accent},               // 25: the style's accent
      {Ui::SubTone.argb, Role::Text},            // 26: secondary text
      {Ui::FaintTone.argb, Role::Text},          // 27
      {Ui::HighlightTone.argb, Role::Highlight}, // 28
      {Ui::BodyTone.argb, Role::Text},           // 29
      {0xFF2A3346u, Role::Surface},              // 30: style card hover
      {0xFF121723u, Role::Surface},              // 31: title bar
      {Ui::HintTone.argb, Role::Hint},           // 32
      {Ui::WarningTone.argb, Role::Warning},     // 33
      {0xFF2E3A52u, Role::Surface},              // 34: focus border
      {0xFFFFFFFFu, Role::White},                // 35
  }};
  return e;
}

// The entries the light mode paints as paper (card, knob, transfer panel).
constexpr int PaperEntries[] = {3, 15, 16};
// The light-mode background entries a dark-only contrast keeps black (background, input, menu).
constexpr int BlackEntries[] = {1, 19, 20};
// The hint tone most designs share in the dark modes, and in the light mode by paper.
constexpr uint32_t SharedHint = 0xFF262B38u, PaperHint = 0xFFE3E7EEu, TintedHint = 0xFFE6E0D4u;

uint8_t Channel(uint32_t c, int shift) { return uint8_t((c >> shift) & 0xFF); }

uint32_t Rgb(int r, int g, int b) {
  auto clamp = [](int v) { return uint32_t(std::clamp(v, 0, 255)); };
  return 0xFF000000u | (clamp(r) << 16) | (clamp(g) << 8) | clamp(b);
}

// From a towards b by f, each channel rounded.
uint32_t Mix(uint32_t a, uint32_t b, double f) {
  auto at = [&](int shift) {
    return int(Channel(a, shift) + (Channel(b, shift) - Channel(a, shift)) * f + 0.5);
  };
  return Rgb(at(16), at(8), at(0));
}

// The tint moved by as much as the base colour lies above (or below) the default background, so
// a tinted palette keeps the default's steps between its surfaces.
uint32_t Shifted(uint32_t tint, uint32_t base, uint32_t background) {
  auto at = [&](int shift) { return Channel(tint, shift) + Channel(base, shift) - Channel(background, shift); };
  return Rgb(at(16), at(8), at(0));
}

uint32_t Multiply(uint32_t a, uint32_t b) {
  auto at = [&](int shift) { return int(Channel(a, shift) * Channel(b, shift) / 255.0 + 0.5); };
  return Rgb(at(16), at(8), at(0));
}

// The colour of the base key in a scheme of the look, before any design.
uint32_t SchemeColour(uint32_t key, const std::string& scheme) {
  const auto& table = Look::SchemePalette(scheme);
  auto it = table.find(Look::KeyText(key));
  if (it == table.end()) return key | 0xFF000000u;
  return Ui::ParseColour(it->second).value_or(key) | 0xFF000000u;
}

bool In(int entry, const int (&list)[3]) { return std::find(std::begin(list), std::end(list), entry) != std::end(list); }

uint32_t ValueOf(const Seed& s, int entry, const Entry& e, const std::string& mode) {
  const bool light = mode == Look::Light, contrast = mode == Look::Dark2;
  const uint32_t base = SchemeColour(e.base, mode);
  const uint32_t paper = Mix(0xFFFFFFFFu, s.tint, 0.07);
  if (light) {
    if (In(entry, PaperEntries)) return s.whitePaper ? 0xFFFFFFFFu : paper;
    switch (e.role) {
      case Role::Surface: return s.whitePaper ? Mix(base, s.accent, 0.04) : Multiply(base, paper);
      case Role::Text: return Mix(base, s.tint, 0.15);
      case Role::Accent: return Mix(s.accent, 0xFF000000u, 0.2);
      case Role::Selection: return Mix(base, s.accent, 0.3);
      case Role::Highlight: return Mix(s.accent, 0xFF000000u, 0.35);
      case Role::Warning: return Mix(base, s.accent, 0.12);
      case Role::Hint: return s.ownLightHint ? Mix(s.accent, 0xFFFFFFFFu, 0.8) : s.whitePaper ? PaperHint : TintedHint;
      case Role::Kept: return base;
      case Role::White: return s.whitePaper ? 0xFFFFFFFFu : paper;
    }
  }
  if (contrast && In(entry, BlackEntries)) return base;
  switch (e.role) {
    case Role::Surface: {
      const uint32_t background = SchemeColour(Ui::BackgroundTone.argb, mode);
      return Mix(base, Shifted(s.tint, base, background), contrast ? 0.4 : 0.75);
    }
    case Role::Text: return Mix(base, s.accent, 0.08);
    case Role::Accent: return s.accent;
    case Role::Selection: return Mix(base, s.accent, 0.45);
    case Role::Highlight: return Mix(s.accent, 0xFFFFFFFFu, 0.35);
    case Role::Warning: return Mix(base, s.accent, 0.12);
    case Role::Hint: return s.ownHint ? Mix(s.tint, 0xFFFFFFFFu, 0.12) : SharedHint;
    case Role::Kept:
    case Role::White: return base;
  }
  return base;
}

}  // namespace

std::array<std::string, DesignColours::Count> DesignColours::Keys() {
  std::array<std::string, Count> keys;
  for (int i = 0; i < Count; ++i) keys[i] = Look::KeyText(Entries()[i].base);
  return keys;
}

std::map<std::string, std::string> DesignColours::Build(const std::optional<std::string>& design,
                                                        const std::optional<std::string>& mode) {
  std::map<std::string, std::string> table;
  if (!design || !mode) return table;
  const Seed* seed = nullptr;
  for (const Seed& s : Seeds)
    if (*design == s.id) seed = &s;
  if (!seed) return table;
  if (*mode != Look::Dark && *mode != Look::Light && *mode != Look::Dark2) return table;
  const auto& entries = Entries();
  for (int i = 0; i < Count; ++i)
    table[Look::KeyText(entries[i].base)] = Look::KeyText(ValueOf(*seed, i + 1, entries[i], *mode));
  return table;
}

}  // namespace Pylonar::Designs
