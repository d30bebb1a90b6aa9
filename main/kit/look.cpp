#include "main/kit/look.h"

#include <cstdio>

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "platform/colour_mode.h"

namespace Pylonar::UI {
namespace {

using Base::Prefs;

// Without the designs' catalogue only the default design exists.
class DefaultDesigns final : public DesignSource {
 public:
  bool Known(const std::string& d) override { return d == Look::DefaultDesign; }
  bool InSeason(const std::string&) override { return true; }
  std::map<std::string, std::string> Palette(const std::string&, const std::string&) override { return {}; }
  double Roundness(const std::string&) override { return 1.0; }
};

struct State {
  std::mutex mu;
  std::shared_ptr<const Look> current, previous;
  std::shared_ptr<DesignSource> designs = std::make_shared<DefaultDesigns>();
  boost::signals2::signal<void()> changed;
};
State& S() {
  static State* s = new State();
  return *s;
}

// The light scheme: 30 keys. Tones 0-7, 11 and 13 and twenty keys of the kit's other surfaces;
// the input and menu fills share one colour, as do the two hover shades.
const std::map<std::string, std::string>& LightTable() {
  static const std::map<std::string, std::string> t = {
      {"#111318", "#F4F5F8"}, {"#1A1D24", "#E9ECF2"}, {"#1F232B", "#FFFFFF"}, {"#272C36", "#EEF1F6"},
      {"#323846", "#D9DEE7"}, {"#E8EAF0", "#1B1F27"}, {"#9AA3B5", "#5B6475"}, {"#5F6778", "#A0A8B8"},
      {"#E5A43B", "#B7791F"}, {"#C9CED8", "#3A4150"},
      // kit surfaces: input fill, menu fill (same colour), hover, pressed hover (same colour),
      // pressed, scroll handle, tooltip, selection, shade, knob, disabled text, tab face
      {"#161920", "#FFFFFF"}, {"#1C2028", "#FFFFFF"}, {"#2A303B", "#E3E7EE"}, {"#2E3440", "#E3E7EE"},
      {"#343B49", "#D3D9E3"}, {"#3A4252", "#C3CAD6"}, {"#0B0D11", "#2A2F3A"}, {"#25426E", "#CFE0FF"},
      {"#000000", "#10131A"}, {"#F2F4F8", "#FFFFFF"}, {"#4A5262", "#B4BBC8"}, {"#20242D", "#F7F8FA"},
      // the eight host labels
      {"#E05A5F", "#D93A3F"}, {"#E5893B", "#C9702A"}, {"#D9C23B", "#A8901A"}, {"#4CBF86", "#2A9A62"},
      {"#3BB8C9", "#1F8FA0"}, {"#5B93F5", "#2F6FE0"}, {"#9B6BFF", "#7A4AE0"}, {"#E56BB8", "#C84C98"},
  };
  return t;
}

// The second dark scheme: 19 keys; the background, the input fill and the menu fill share one
// colour, and four pairs share one each.
const std::map<std::string, std::string>& Dark2Table() {
  static const std::map<std::string, std::string> t = {
      {"#111318", "#000000"}, {"#161920", "#000000"}, {"#1C2028", "#000000"},
      {"#1A1D24", "#0A0A0C"}, {"#20242D", "#0A0A0C"},
      {"#1F232B", "#121317"}, {"#2A303B", "#121317"},
      {"#272C36", "#1B1D23"}, {"#2E3440", "#1B1D23"},
      {"#323846", "#3A3F4B"}, {"#343B49", "#3A3F4B"},
      {"#3A4252", "#2C303A"}, {"#0B0D11", "#1E2026"}, {"#25426E", "#1D3A66"}, {"#4A5262", "#555B68"},
      {"#F2F4F8", "#E0E3EA"}, {"#E5893B", "#F09A4D"}, {"#D9C23B", "#E8D25A"}, {"#9B6BFF", "#AE86FF"},
  };
  return t;
}

const std::map<std::string, std::string>& EmptyTable() {
  static const std::map<std::string, std::string> t;
  return t;
}

}  // namespace

std::string Look::KeyText(uint32_t key) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06X", key & 0xFFFFFFu);
  return buf;
}

std::string Look::NormalScheme(const std::string& scheme) {
  return scheme == Light || scheme == Dark2 ? scheme : std::string(Dark);
}

const std::map<std::string, std::string>& Look::SchemePalette(const std::string& scheme) {
  if (scheme == Light) return LightTable();
  if (scheme == Dark2) return Dark2Table();
  return EmptyTable();
}

Look::Look(std::string design, std::string scheme) : design_(std::move(design)), scheme_(NormalScheme(scheme)) {
  auto& d = Designs();
  if (design_ != DefaultDesign) designPalette_ = d.Palette(design_, scheme_);
  cornerScale_ = design_ == DefaultDesign ? 1.0 : d.Roundness(design_);
  if (!(cornerScale_ > 0)) cornerScale_ = 1.0;
  schemePalette_ = &SchemePalette(scheme_);
}

uint32_t Look::Resolve(uint32_t key) const {
  uint32_t opaque = key | 0xFF000000u;
  uint32_t rgb;
  {
    std::lock_guard lock(mu_);
    auto it = cache_.find(opaque);
    if (it != cache_.end()) {
      rgb = it->second;
    } else {
      std::string text = KeyText(key);
      const std::string* found = &text;
      if (auto d = designPalette_.find(text); d != designPalette_.end()) found = &d->second;
      else if (auto s = schemePalette_->find(text); s != schemePalette_->end()) found = &s->second;
      rgb = Ui::ParseColour(*found).value_or(opaque) & 0xFFFFFFu;
      cache_.emplace(opaque, rgb);
    }
  }
  return (rgb & 0xFFFFFFu) | (key & 0xFF000000u);
}

std::shared_ptr<const Look> Look::Current() {
  auto& s = S();
  std::lock_guard lock(s.mu);
  if (!s.current) {
    s.current = std::make_shared<Look>(CurrentDesign(), CurrentScheme());
    s.previous = s.current;
  }
  return s.current;
}

std::shared_ptr<const Look> Look::Previous() {
  Current();
  std::lock_guard lock(S().mu);
  return S().previous;
}

double Look::CornerScale() { return Current()->CornerScaleOf(); }

boost::signals2::signal<void()>& Look::Changed() { return S().changed; }

bool Look::Set(const std::string& design, const std::string& scheme) {
  std::string sc = NormalScheme(scheme);
  auto cur = Current();
  if (cur->Design() == design && cur->Scheme() == sc) return false;
  auto next = std::make_shared<Look>(design, sc);
  {
    std::lock_guard lock(S().mu);
    S().previous = S().current;
    S().current = next;
  }
  Base::App::Log("Look: " + design + " / " + sc);
  Ui::RefreshBrushes();
  LookTheme::Apply();
  S().changed();
  return true;
}

std::string Look::CurrentDesign() {
  std::string d = Prefs::GetString(DesignKey, DefaultDesign);
  if (d == DefaultDesign) return d;
  if (!Designs().Known(d)) return DefaultDesign;
  if (!Designs().InSeason(d)) {
    try {
      Prefs::SetString(DesignKey, DefaultDesign);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Look: the design setting could not be written back: ") + e.what());
    }
    return DefaultDesign;
  }
  return d;
}

std::string Look::CurrentScheme() { return NormalScheme(Prefs::ThemeMode()); }

void Look::SetDesignSource(std::shared_ptr<DesignSource> source) {
  std::lock_guard lock(S().mu);
  S().designs = source ? std::move(source) : std::make_shared<DefaultDesigns>();
}

DesignSource& Look::Designs() { return *S().designs; }

void Look::Reset() {
  std::lock_guard lock(S().mu);
  S().current.reset();
  S().previous.reset();
}

uint32_t Tone::Resolve(const Tone& tone) { return tone.fixed ? tone.argb : Look::Current()->Resolve(tone.argb); }

QColor Tone::Color() const { return QColor::fromRgba(Resolve(*this)); }

// ---- LookFollow ----

bool LookFollow::Reapply() {
  std::string d = Prefs::GetString(Look::DesignKey, Look::DefaultDesign);
  if (d != Look::DefaultDesign && !Look::Designs().Known(d)) return Look::Set(Look::DefaultDesign, Prefs::ThemeMode());
  return Look::Set(Look::Designs().InSeason(d) ? d : std::string(Look::DefaultDesign), Prefs::ThemeMode());
}

namespace {
UiTimer& FollowTimer() {
  static UiTimer* t = new UiTimer();
  return *t;
}
}  // namespace

bool LookFollow::Tick() {
  std::string mode = Prefs::GetString(Prefs::ThemeModeKey, Prefs::SystemMode);
  if (!Prefs::GetBool("lookLive", true)) return false;
  if (mode != Prefs::TimeOfDayMode && mode != Prefs::SystemMode) return false;
  bool changed = Reapply();
  if (changed) Base::App::Log("Look follows the " + std::string(mode == Prefs::SystemMode ? "desktop" : "time of day") + ": " +
                        Look::Current()->Scheme());
  return changed;
}

void LookFollow::Start() { FollowTimer().Start(60000, 60000, [] { Tick(); }); }
void LookFollow::Stop() { FollowTimer().Stop(); }

// ---- LookTheme ----

std::string LookTheme::StyleSheet() {
  auto hex = [](Tone t) { return t.Color().name(QColor::HexArgb).toStdString(); };
  auto px = [](double r) { return std::to_string(int(r * Look::CornerScale() + 0.5)) + "px"; };
  std::string f = Ui::Font().toStdString();
  std::string s;
  // Text colours come from the palette, so that the kit's text blocks keep their own tones.
  s += "QWidget { font-family: \"" + f + "\"; }\n";
  s += "QDialog, QMainWindow { background: " + hex(Ui::BackgroundTone) + "; }\n";
  s += "QToolTip { background: " + hex(Tone(0xFF0B0D11)) + "; color: " + hex(Tone(0xFFF2F4F8)) +
       "; border: 1px solid " + hex(Ui::LineTone) + "; padding: 4px 6px; border-radius: " + px(6) + "; }\n";
  s += "QPushButton { padding: 7px 16px; border-radius: " + px(8) + "; font-size: 13px; font-weight: 600; min-height: 20px; }\n";
  s += "QPushButton[primary=\"true\"] { background: " + hex(Ui::AccentTone) + "; color: #FFFFFFFF; border: 1px solid " +
       hex(Ui::AccentTone) + "; }\n";
  s += "QPushButton[primary=\"true\"]:hover { background: " + hex(Ui::HighlightTone) + "; }\n";
  s += "QPushButton[primary=\"false\"] { background: " + hex(Ui::SubtleTone) + "; color: " + hex(Ui::TextTone) +
       "; border: 1px solid " + hex(Ui::LineTone) + "; }\n";
  s += "QPushButton[primary=\"false\"]:hover { background: " + hex(Tone(0xFF2A303B)) + "; }\n";
  s += "QPushButton[danger=\"true\"] { background: " + hex(Ui::DangerTone) + "; color: #FFFFFFFF; border: 1px solid " +
       hex(Ui::DangerTone) + "; }\n";
  s += "QPushButton:disabled { color: " + hex(Tone(0xFF4A5262)) + "; }\n";
  s += "QPushButton:focus { outline: none; }\n";
  s += "QPushButton[small=\"true\"] { padding: 4px 10px; font-size: 12px; border-radius: " + px(6) + "; }\n";
  s += "QToolButton { background: transparent; border: none; border-radius: " + px(7) + "; padding: 4px; }\n";
  s += "QToolButton:hover { background: " + hex(Tone(0xFF2A303B)) + "; }\n";
  s += "QToolButton[active=\"true\"] { background: " + hex(Ui::AccentTone.WithAlpha(48)) + "; }\n";
  s += "QLineEdit, QComboBox { background: " + hex(Tone(0xFF161920)) + "; border: 1px solid " + hex(Ui::LineTone) +
       "; border-radius: " + px(8) + "; padding: 6px 10px; font-size: 13px; selection-background-color: " +
       hex(Tone(0xFF25426E)) + "; }\n";
  s += "QLineEdit:focus, QComboBox:focus { border: 1px solid " + hex(Ui::AccentTone) + "; }\n";
  s += "QComboBox QAbstractItemView { background: " + hex(Tone(0xFF1C2028)) + "; border: 1px solid " +
       hex(Ui::LineTone) + "; selection-background-color: " + hex(Tone(0xFF25426E)) + "; }\n";
  s += "QMenu { background: " + hex(Tone(0xFF1C2028)) + "; border: 1px solid " + hex(Ui::LineTone) +
       "; border-radius: " + px(10) + "; padding: 6px; }\n";
  s += "QMenu::item { padding: 6px 18px; border-radius: " + px(6) + "; }\n";
  s += "QMenu::item:selected { background: " + hex(Tone(0xFF2A303B)) + "; }\n";
  s += "QScrollBar:vertical { background: transparent; width: 10px; }\n";
  s += "QScrollBar::handle:vertical { background: " + hex(Tone(0xFF3A4252)) + "; border-radius: 4px; min-height: 24px; }\n";
  s += "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }\n";
  s += "QCheckBox { spacing: 8px; }\n";
  return s;
}

void LookTheme::Bind() {
  if (!qApp) return;
  if (auto* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
  Apply();
}

void LookTheme::Apply() {
  if (!qApp) return;
  QPalette p;
  auto c = [](Tone t) { return t.Color(); };
  p.setColor(QPalette::Window, c(Ui::BackgroundTone));
  p.setColor(QPalette::WindowText, c(Ui::TextTone));
  p.setColor(QPalette::Base, c(Tone(0xFF161920)));
  p.setColor(QPalette::AlternateBase, c(Ui::BandTone));
  p.setColor(QPalette::Text, c(Ui::TextTone));
  p.setColor(QPalette::Button, c(Ui::SubtleTone));
  p.setColor(QPalette::ButtonText, c(Ui::TextTone));
  p.setColor(QPalette::Highlight, c(Ui::AccentTone));
  p.setColor(QPalette::HighlightedText, QColor(Qt::white));
  p.setColor(QPalette::ToolTipBase, c(Tone(0xFF0B0D11)));
  p.setColor(QPalette::ToolTipText, c(Tone(0xFFF2F4F8)));
  p.setColor(QPalette::PlaceholderText, c(Ui::FaintTone));
  p.setColor(QPalette::Mid, c(Ui::LineTone));
  p.setColor(QPalette::Disabled, QPalette::Text, c(Tone(0xFF4A5262)));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, c(Tone(0xFF4A5262)));
  QApplication::setPalette(p);
  Ui::ForgetFont();
  qApp->setStyleSheet(QString::fromStdString(StyleSheet()));
}

// ---- LookWalk ----

void LookWalk::Start() {
  static bool started = false;
  if (started) return;
  started = true;
  Look::Changed().connect([] { WalkAll(); });
}

void LookWalk::WalkAll() {
  if (!qApp) return;
  double prev = Look::Previous()->CornerScaleOf(), cur = Look::CornerScale();
  double ratio = prev > 0 && std::abs(cur - prev) > 0.001 ? cur / prev : 1.0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto all = w->findChildren<QWidget*>();
    w->update();
    for (QWidget* c : all) c->update();
    Base::App::Log("LookWalk: " + std::string(w->metaObject()->className()) + " " + std::to_string(all.size() + 1) +
             " widgets, corner ratio " + std::to_string(ratio));
  }
}

}  // namespace Pylonar::UI
