#include "main/ui/split/key_combo.h"

#include <map>

#include <Qt>
#include <QString>

#include "main/base/prefs.h"
#include "platform/text.h"

namespace Pylonar::UI {

namespace {

// Key names (the first of each key is the dialog's) and their virtual-key codes.
struct Named {
  const char* name;
  uint32_t vk;
};
constexpr Named Names[] = {
    {"Escape", 27},     {"Esc", 27},        {"Tab", 9},          {"Enter", 13},       {"Return", 13},
    {"Space", 32},      {"Backspace", 8},   {"Back", 8},         {"Delete", 46},      {"Del", 46},
    {"Insert", 45},     {"Ins", 45},        {"Home", 36},        {"End", 35},         {"PageUp", 33},
    {"PgUp", 33},       {"PageDown", 34},   {"PgDn", 34},        {"Left", 37},        {"ArrowLeft", 37},
    {"Up", 38},         {"ArrowUp", 38},    {"Right", 39},       {"ArrowRight", 39},  {"Down", 40},
    {"ArrowDown", 40},  {"PrintScreen", 44}, {"PrtSc", 44},      {"Pause", 19},       {"CapsLock", 20},
    {"NumLock", 144},   {"ScrollLock", 145}, {"Menu", 93},       {"Apps", 93},        {"Hangul", 21},
    {"HanEng", 21},     {"Hanja", 25},      {"Minus", 189},      {"Equals", 187},     {"OpenBracket", 219},
    {"CloseBracket", 221}, {"Semicolon", 186}, {"Quote", 222},   {"Comma", 188},      {"Period", 190},
    {"Slash", 191},     {"Backquote", 192}, {"Backslash", 220},
};

// The dialog's named keys: Qt key -> name (the first name of the key in the table above).
const std::map<int, std::string>& QtNames() {
  static const std::map<int, std::string> m = {
      {Qt::Key_Backspace, "Backspace"}, {Qt::Key_Tab, "Tab"},           {Qt::Key_Backtab, "Tab"},
      {Qt::Key_Return, "Enter"},        {Qt::Key_Enter, "Enter"},       {Qt::Key_Pause, "Pause"},
      {Qt::Key_CapsLock, "CapsLock"},   {Qt::Key_Hangul, "Hangul"},     {Qt::Key_Hangul_Hanja, "Hanja"},
      {Qt::Key_Escape, "Escape"},       {Qt::Key_Space, "Space"},       {Qt::Key_PageUp, "PageUp"},
      {Qt::Key_PageDown, "PageDown"},   {Qt::Key_End, "End"},           {Qt::Key_Home, "Home"},
      {Qt::Key_Left, "Left"},           {Qt::Key_Up, "Up"},             {Qt::Key_Right, "Right"},
      {Qt::Key_Down, "Down"},           {Qt::Key_Print, "PrintScreen"}, {Qt::Key_Insert, "Insert"},
      {Qt::Key_Delete, "Delete"},       {Qt::Key_Menu, "Menu"},         {Qt::Key_NumLock, "NumLock"},
      {Qt::Key_ScrollLock, "ScrollLock"}, {Qt::Key_Semicolon, "Semicolon"}, {Qt::Key_Colon, "Semicolon"},
      {Qt::Key_Equal, "Equals"},        {Qt::Key_Plus, "Equals"},       {Qt::Key_Comma, "Comma"},
      {Qt::Key_Less, "Comma"},          {Qt::Key_Minus, "Minus"},       {Qt::Key_Underscore, "Minus"},
      {Qt::Key_Period, "Period"},       {Qt::Key_Greater, "Period"},    {Qt::Key_Slash, "Slash"},
      {Qt::Key_Question, "Slash"},      {Qt::Key_QuoteLeft, "Backquote"}, {Qt::Key_AsciiTilde, "Backquote"},
      {Qt::Key_BracketLeft, "OpenBracket"}, {Qt::Key_BraceLeft, "OpenBracket"}, {Qt::Key_Backslash, "Backslash"},
      {Qt::Key_Bar, "Backslash"},       {Qt::Key_BracketRight, "CloseBracket"}, {Qt::Key_BraceRight, "CloseBracket"},
      {Qt::Key_Apostrophe, "Quote"},    {Qt::Key_QuoteDbl, "Quote"},
  };
  return m;
}

std::string Trim(const std::string& s) { return std::string(Sys::TrimAscii(s)); }

}  // namespace

KeyCombo KeyCombos::Parse(const std::string& text) {
  KeyCombo out;
  bool haveKey = false;
  size_t start = 0;
  while (start <= text.size()) {
    size_t plus = text.find('+', start);
    std::string part = Trim(text.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    start = plus == std::string::npos ? text.size() + 1 : plus + 1;
    if (part.empty()) continue;
    QString q = QString::fromStdString(part);
    std::string lower = q.toLower().toStdString();
    if (lower == "ctrl" || lower == "control" || lower == "ctl") { out.Ctrl = true; continue; }
    if (lower == "alt" || lower == "option") { out.Alt = true; continue; }
    if (lower == "shift" || lower == "shft") { out.Shift = true; continue; }
    if (lower == "win" || lower == "windows" || lower == "meta" || lower == "super") { out.Win = true; continue; }
    bool found = false;
    for (const auto& n : Names)
      if (Sys::AsciiIEquals(part, n.name)) {
        out.Key = n.vk;
        found = haveKey = true;
        break;
      }
    if (found) continue;
    if (q.size() == 1 && q[0].isLetterOrNumber()) {
      QChar c = q[0];
      out.Key = c.unicode() < 128 ? QChar(c).toUpper().unicode() : c.toUpper().unicode();
      haveKey = true;
      continue;
    }
    if (lower.size() >= 2 && lower[0] == 'f') {
      bool ok = false;
      int n = QString::fromStdString(lower.substr(1)).trimmed().toInt(&ok);
      if (ok && n >= 1 && n <= 24) {
        out.Key = 111 + n;
        haveKey = true;
        continue;
      }
    }
    return {};
  }
  if (!haveKey) return {};
  out.HasValue = true;
  return out;
}

std::optional<std::string> KeyCombos::KeyName(int key) {
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return std::string(1, char('0' + (key - Qt::Key_0)));
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, char('A' + (key - Qt::Key_A)));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return "F" + std::to_string(key - Qt::Key_F1 + 1);
  if (auto it = QtNames().find(key); it != QtNames().end()) return it->second;
  return std::nullopt;
}

std::vector<std::pair<int, uint32_t>> KeyCombos::DialogKeys() {
  std::vector<std::pair<int, uint32_t>> out;
  for (int k = Qt::Key_0; k <= Qt::Key_9; ++k) out.push_back({k, uint32_t(48 + k - Qt::Key_0)});
  for (int k = Qt::Key_A; k <= Qt::Key_Z; ++k) out.push_back({k, uint32_t(65 + k - Qt::Key_A)});
  for (int k = Qt::Key_F1; k <= Qt::Key_F24; ++k) out.push_back({k, uint32_t(112 + k - Qt::Key_F1)});
  static const std::map<std::string, uint32_t> codes = [] {
    std::map<std::string, uint32_t> m;
    for (const auto& n : Names) m.emplace(n.name, n.vk);
    return m;
  }();
  for (const auto& [k, name] : QtNames()) out.push_back({k, codes.at(name)});
  return out;
}

std::string KeyCombos::ComboText(bool ctrl, bool alt, bool shift, bool win, const std::string& key) {
  std::string out;
  auto add = [&out](const std::string& part) {
    if (part.empty()) return;
    if (!out.empty()) out += "+";
    out += part;
  };
  if (ctrl) add(CtrlName);
  if (alt) add(AltName);
  if (shift) add(ShiftName);
  if (win) add(WinName);
  add(key);
  return out;
}

std::string KeyCombos::Display(const std::string& combo) {
  std::string out;
  for (char c : combo) out += c == '+' ? std::string(DisplaySeparator) : std::string(1, c);
  return out;
}

std::string KeyCombos::CleanName(const std::string& name) {
  std::string out;
  for (char c : name) out += (c == '\n' || c == '\r') ? ' ' : c == '|' ? '/' : c;
  return Trim(out);
}

KeyCombos::Saved KeyCombos::FromText(const std::string& text) {
  Saved out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    size_t bar = line.find('|');
    if (line.empty() || bar == std::string::npos) continue;
    out.push_back({Trim(line.substr(0, bar)), Trim(line.substr(bar + 1))});
  }
  return out;
}

std::string KeyCombos::ToText(const Saved& list) {
  std::string out;
  for (const auto& [label, combo] : list) {
    if (!out.empty()) out += "\n";
    out += label + Separator + combo;
  }
  return out;
}

std::string KeyCombos::DefaultText() {
  return ToText({{"Ctrl + Alt + End", "Ctrl+Alt+End"},
                 {"Alt + Tab", "Alt+Tab"},
                 {"Win + R", "Win+R"},
                 {"Ctrl + Shift + Escape", "Ctrl+Shift+Escape"}});
}

KeyCombos::Saved KeyCombos::Load() { return FromText(Base::Prefs::GetString(SettingKey, DefaultText())); }

void KeyCombos::Save(const Saved& list) { Base::Prefs::SetString(SettingKey, ToText(list)); }

}  // namespace Pylonar::UI
