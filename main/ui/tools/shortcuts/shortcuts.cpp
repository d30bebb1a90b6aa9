#include "main/ui/tools/shortcuts/shortcuts.h"

#include <algorithm>
#include <map>

#include <QKeyEvent>
#include <QKeySequence>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/ui/desktop/global_hotkey.h"

namespace Pylonar::UI {

using Base::Lang;
using Base::Prefs;
using Json = nlohmann::json;

namespace {

std::vector<std::string> Split(const std::string& gesture) {
  std::vector<std::string> parts;
  if (gesture.empty()) return parts;
  size_t start = 0;
  while (true) {
    size_t plus = gesture.find('+', start);
    // "Ctrl++" names the plus key: a "+" right after a separator is the key itself.
    if (plus == start && plus + 1 == gesture.size()) {
      parts.push_back("+");
      break;
    }
    if (plus == std::string::npos) {
      parts.push_back(gesture.substr(start));
      break;
    }
    parts.push_back(gesture.substr(start, plus - start));
    start = plus + 1;
  }
  return parts;
}

bool Has(const std::vector<std::string>& parts, const char* modifier) {
  for (size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] == modifier) return true;
  return false;
}

// Shifted punctuation reports its shifted character; the gesture names the key.
int BaseKey(int key) {
  switch (key) {
    case Qt::Key_Backtab: return Qt::Key_Tab;
    case Qt::Key_Colon: return Qt::Key_Semicolon;
    case Qt::Key_Plus: return Qt::Key_Equal;
    case Qt::Key_Less: return Qt::Key_Comma;
    case Qt::Key_Underscore: return Qt::Key_Minus;
    case Qt::Key_Greater: return Qt::Key_Period;
    case Qt::Key_Question: return Qt::Key_Slash;
    case Qt::Key_AsciiTilde: return Qt::Key_QuoteLeft;
    case Qt::Key_BraceLeft: return Qt::Key_BracketLeft;
    case Qt::Key_Bar: return Qt::Key_Backslash;
    case Qt::Key_BraceRight: return Qt::Key_BracketRight;
    case Qt::Key_QuoteDbl: return Qt::Key_Apostrophe;
    case Qt::Key_Exclam: return Qt::Key_1;
    case Qt::Key_At: return Qt::Key_2;
    case Qt::Key_NumberSign: return Qt::Key_3;
    case Qt::Key_Dollar: return Qt::Key_4;
    case Qt::Key_Percent: return Qt::Key_5;
    case Qt::Key_AsciiCircum: return Qt::Key_6;
    case Qt::Key_Ampersand: return Qt::Key_7;
    case Qt::Key_Asterisk: return Qt::Key_8;
    case Qt::Key_ParenLeft: return Qt::Key_9;
    case Qt::Key_ParenRight: return Qt::Key_0;
    default: return key;
  }
}

// Page key codes of named keys.
const std::map<std::string, std::string>& TerminalNames() {
  static const std::map<std::string, std::string> names{
      {"Backspace", "Backspace"}, {"Return", "Enter"},       {"Enter", "NumpadEnter"}, {"Esc", "Escape"},
      {"PgUp", "PageUp"},         {"PgDown", "PageDown"},    {";", "Semicolon"},       {"=", "Equal"},
      {",", "Comma"},             {"-", "Minus"},            {".", "Period"},          {"/", "Slash"},
      {"`", "Backquote"},         {"[", "BracketLeft"},      {"\\", "Backslash"},      {"]", "BracketRight"},
      {"'", "Quote"},             {"Tab", "Tab"},            {"Space", "Space"},       {"Del", "Delete"},
      {"Ins", "Insert"},          {"Home", "Home"},          {"End", "End"},           {"Left", "ArrowLeft"},
      {"Right", "ArrowRight"},    {"Up", "ArrowUp"},         {"Down", "ArrowDown"},    {"Pause", "Pause"}};
  return names;
}

}  // namespace

const std::vector<Shortcuts::Command>& Shortcuts::Table() {
  static const std::vector<Command> table = [] {
    const std::string tabs = Lang::Tr("탭"), session = Lang::Tr("세션"), program = Lang::Tr("프로그램"),
                      terminal = Lang::Tr("터미널");
    return std::vector<Command>{
        {"nextTab", tabs, Lang::Tr("다음 탭"), "Ctrl+Tab", false},
        {"previousTab", tabs, Lang::Tr("이전 탭"), "Ctrl+Shift+Tab", false},
        {"close", tabs, Lang::Tr("SSH 탭 닫기"), "Ctrl+Shift+W", false},
        {"pictureInPicture", session, Lang::Tr("세션을 작은 창으로 띄우기"), "Ctrl+Alt+P", false},
        {"split", session, Lang::Tr("화면 나누기"), "Ctrl+Alt+S", false},
        {"sideView", session, Lang::Tr("옆 패널 바꾸기"), "Ctrl+Alt+B", false},
        {"quickConnect", program, Lang::Tr("빠른 연결"), "Ctrl+Shift+K", false},
        {"addHost", program, Lang::Tr("컴퓨터 추가"), "Ctrl+N", false},
        {GlobalHotkey::OtpCommand, program, Lang::Tr("일회용 코드 창 (어디서나)"), "Ctrl+Alt+O", false},
        {GlobalHotkey::ScreenReadCommand, program, Lang::Tr("화면 글자 읽기 (어디서나)"), "Ctrl+Alt+Q", false},
        {"settings", program, Lang::Tr("설정 열기"), "Ctrl+,", false},
        {DialogCommand, program, Lang::Tr("단축키 목록"), "Ctrl+/", false},
        {"copy", terminal, Lang::Tr("복사"), "Ctrl+Shift+C", true},
        {"paste", terminal, Lang::Tr("붙여넣기"), "Ctrl+Shift+V", true},
        {"find", terminal, Lang::Tr("찾기"), "Ctrl+Shift+F", true},
        {"zoomIn", terminal, Lang::Tr("글자 크게"), "Ctrl+=", true},
        {"zoomOut", terminal, Lang::Tr("글자 작게"), "Ctrl+-", true}};
  }();
  return table;
}

const Shortcuts::Command* Shortcuts::Find(const std::string& id) {
  for (const auto& c : Table())
    if (c.Id == id) return &c;
  return nullptr;
}

const std::vector<Shortcuts::FixedKey>& Shortcuts::Fixed() {
  static const std::vector<FixedKey> fixed{
      {"F11", Lang::Tr("전체 화면")},
      {"Esc", Lang::Tr("전체 화면 끝내기")},
      {"Ctrl+1 … 9", Lang::Tr("탭 바로 가기 (9는 마지막 탭)")},
      {"Ctrl+Alt+1 … 0", Lang::Tr("번호로 탭 고르기")},
      {"Ctrl+K", Lang::Tr("빠른 연결 (홈 화면에서)")},
      {"Ctrl+Alt+F4", Lang::Tr("현재 탭 닫기")},
      {"Ctrl+Alt+/", Lang::Tr("단축키 목록")},
      {"Ctrl+Alt+R", Lang::Tr("RDP 세션의 매크로 창")},
      {"Ctrl+Alt+End", Lang::Tr("RDP 세션에 Ctrl+Alt+Del 보내기")},
      {"Ctrl+Alt+Break", Lang::Tr("RDP 세션에서 키보드 놓기")}};
  return fixed;
}

Json Shortcuts::Bindings() {
  std::string text = Prefs::GetString(SettingKey, SettingReset);
  Json j = Json::parse(text, nullptr, false);
  return j.is_object() ? j : Json::object();
}

std::string Shortcuts::KeysOf(const std::string& id) {
  Json b = Bindings();
  auto it = b.find(id);
  if (it != b.end() && it->is_string()) return it->get<std::string>();
  const Command* c = Find(id);
  return c ? c->DefaultKeys : std::string();
}

bool Shortcuts::IsDefault(const std::string& id) {
  const Command* c = Find(id);
  return KeysOf(id) == (c ? c->DefaultKeys : std::string());
}

void Shortcuts::SetKeys(const std::string& id, const std::string& gesture) {
  Json b = Bindings();
  const Command* c = Find(id);
  if (c && gesture == c->DefaultKeys) b.erase(id);
  else b[id] = gesture;
  Prefs::SetString(SettingKey, b.dump());
  Changed()();
}

void Shortcuts::ResetAll() {
  Prefs::SetString(SettingKey, SettingReset);
  Changed()();
}

boost::signals2::signal<void()>& Shortcuts::Changed() {
  static boost::signals2::signal<void()> changed;
  return changed;
}

std::optional<std::string> Shortcuts::GestureOf(int key, Qt::KeyboardModifiers modifiers) {
  switch (key) {
    case 0:
    case Qt::Key_unknown:
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_Menu:
    case Qt::Key_Mode_switch:
    case Qt::Key_Multi_key:
    case Qt::Key_Hangul:
    case Qt::Key_Hangul_Hanja:
      return std::nullopt;
    default: break;
  }
  std::string name = QKeySequence(BaseKey(key)).toString(QKeySequence::PortableText).toStdString();
  if (name.empty()) return std::nullopt;
  std::string out;
  if (modifiers & Qt::ControlModifier) out += std::string(Ctrl) + "+";
  if (modifiers & Qt::ShiftModifier) out += std::string(Shift) + "+";
  if (modifiers & Qt::AltModifier) out += std::string(Alt) + "+";
  return out + name;
}

std::optional<std::string> Shortcuts::GestureOf(const QKeyEvent& e) { return GestureOf(e.key(), e.modifiers()); }

bool Shortcuts::IsFree(const std::string& gesture) {
  for (const auto& c : Table())
    if (KeysOf(c.Id) == gesture) return false;
  return true;
}

std::string Shortcuts::SlotGesture(int n) { return std::string(SlotPrefix) + std::to_string(n % 10); }
bool Shortcuts::SlotFree(int n) { return IsFree(SlotGesture(n)); }

int Shortcuts::SlotNumber(int digit) {
  if (digit == 0) return 10;
  return digit >= 1 && digit <= 9 ? digit : 0;
}

std::string Shortcuts::KeyLabel(const std::string& part) {
  static const std::map<std::string, std::string> labels{
      {"Backspace", "⌫"}, {"Return", "Enter"}, {"PgUp", "Page Up"}, {"PgDown", "Page Down"},
      {"Del", "Delete"},  {"Ins", "Insert"},   {"Left", "←"},       {"Right", "→"},
      {"Up", "↑"},        {"Down", "↓"}};
  auto it = labels.find(part);
  return it == labels.end() ? part : it->second;
}

std::string Shortcuts::Display(const std::string& gesture) {
  if (gesture.empty()) return Lang::Tr("없음");
  std::string out;
  for (const auto& p : Split(gesture)) {
    if (!out.empty()) out += DisplaySeparator;
    out += KeyLabel(p);
  }
  return out;
}

std::optional<std::string> Shortcuts::TerminalKeyName(const std::string& part) {
  if (part.size() == 1 && part[0] >= 'A' && part[0] <= 'Z') return "Key" + part;
  if (part.size() == 1 && part[0] >= '0' && part[0] <= '9') return "Digit" + part;
  if (part.size() >= 2 && part.size() <= 3 && part[0] == 'F' &&
      std::all_of(part.begin() + 1, part.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return part;
  auto it = TerminalNames().find(part);
  if (it != TerminalNames().end()) return it->second;
  return std::nullopt;
}

Json Shortcuts::TerminalKeys() {
  Json out = Json::array();
  auto entry = [&out](const std::string& id, bool ctrl, bool shift, bool alt, const std::string& code, bool local) {
    out.push_back(Json{{"id", id}, {"ctrl", ctrl}, {"shift", shift}, {"alt", alt}, {"code", code}, {"local", local}});
  };
  for (const auto& c : Table()) {
    std::string keys = KeysOf(c.Id);
    if (keys.empty()) continue;
    auto parts = Split(keys);
    auto code = TerminalKeyName(parts.back());
    if (!code) continue;
    // Ctrl and one character stays the terminal's own unless the command is the terminal's.
    if (!c.Terminal && parts.size() == 2 && parts[0] == Ctrl && parts[1].size() == 1) continue;
    entry(c.Id, Has(parts, Ctrl), Has(parts, Shift), Has(parts, Alt), *code, c.Terminal);
  }
  entry(DialogCommand, true, false, true, DialogTerminalKey, false);
  for (int i = 0; i <= 9; ++i) {
    int n = SlotNumber(i);
    if (SlotFree(n)) entry(std::string(SlotCommand) + std::to_string(n), true, false, true, "Digit" + std::to_string(i), false);
  }
  return out;
}

}  // namespace Pylonar::UI
