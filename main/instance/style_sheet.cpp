/*
 * Builds the application's Qt style sheet as one string, each rule appended in a fixed sequence.
 * The general button rules come first and the rules per look follow, so a look replaces only the
 * properties it names and keeps the rest of the default button. Order matters: a state selector
 * and a property selector have equal specificity in Qt, and between equals the later rule wins.
 */
#include "main/instance/style_sheet.h"

#include <fmt/format.h>

namespace Pylonar {

namespace {
// Padding as the rules give it (left, top, right, bottom) in the sheet's order (top, right,
// bottom, left).
std::string Pad(int l, int t, int r, int b) { return fmt::format("padding: {}px {}px {}px {}px;", t, r, b, l); }
}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference.
const std::vector<std::string>& AppStyle::FontFamilies() {
  static const std::vector<std::string> f{"NanumGothic", "Noto Sans CJK KR", "DejaVu Sans"};
  return f;
}

const std::vector<StyleResource>& AppStyle::Colours() {
  static const std::vector<StyleResource> c{
      {"AccentColour", "#3B6FE0"}, {"AccentHoverColour", "#4E80F0"},
      {"AccentLightColour", "#6A95F5"}, {"AccentPressedColour", "#2F5BC4"}};
  return c;
}

// Pad takes left, top, right, bottom: Pad(16, 9, 16, 9) gives "padding: 9px 16px 9px 16px;".
std::string AppStyle::Sheet() {
  std::string s;
  auto rule = [&](const std::string& selector, const std::string& body) { s += selector + " { " + body + " }\n"; };
  // look("accent", ":hover") gives QPushButton[look="accent"]:hover. Qt matches the property when
  // it styles the widget, so a button whose look changes later has to be polished again.
  auto look = [](const char* name, const char* state = "") {
    return fmt::format("QPushButton[{}=\"{}\"]{}", LookProperty, name, state);
  };
  // 1. Check box.
  rule("QCheckBox::indicator", "border-radius: 4px;");
  // 2. Window.
  rule("QMainWindow, QDialog", fmt::format("background-color: {};", WindowBackground));
  // Covers top-level widgets that are neither QMainWindow nor QDialog but carry the property.
  rule(fmt::format("QWidget[{}=\"true\"]", AppWindowProperty), fmt::format("background-color: {};", WindowBackground));
  // 3. Text block: the UI font is the application font.
  // 4. Default button.
  rule("QPushButton", "background-color: #222A3A; color: #DDE2EB; border: 1px solid #2E3A52; border-radius: 8px; " +
                          Pad(9, 5, 9, 5));
  // These two states also reach looks without a background of their own, such as small.
  rule("QPushButton:hover", "background-color: #2A3346;");
  rule("QPushButton:pressed", "background-color: #1C2433;");
  // 5. Accent.
  rule(look("accent"), "background-color: #3B6FDF; color: #FFFFFF; border: none; border-radius: 10px; " +
                           Pad(16, 9, 16, 9));
  rule(look("accent", ":hover"), "background-color: #4E80EF;");
  rule(look("accent", ":pressed"), "background-color: #2F5BC3;");
  rule(look("accent", ":disabled"), "background-color: #3B6FDF;");
  // 6. Danger.
  rule(look("danger"), "background-color: #E5484D; color: #FFFFFF; border: none;");
  // Danger names no radius or padding, so it keeps the 8px corners and the padding of the default
  // button.
  rule(look("danger", ":hover"), "background-color: #EE6267;");
  rule(look("danger", ":pressed"), "background-color: #C93C41;");
  rule(look("danger", ":disabled"), "background-color: #E5484D;");
  // 7. Quiet.
  rule(look("quiet"), "background-color: #1A2130; color: #DDE2EB; border: 1px solid #283146; border-radius: 10px; " +
                          Pad(14, 9, 14, 9));
  // Only the border's colour changes; its 1px width stays, so the button does not change size
  // under the pointer.
  rule(look("quiet", ":hover"), "background-color: #232C3F; border-color: #2E3A52; color: #EEF1F6;");
  rule(look("quiet", ":disabled"), "background-color: #1A2130; border-color: #283146; color: #5C6577;");
  // 8. Small.
  rule(look("small"), Pad(10, 4, 10, 4));
  // 9. Flat.
  rule(look("flat"), "background-color: transparent; color: #B9C0CE; border: none; border-radius: 8px;");
  rule(look("flat", ":hover"), "background-color: #1F2737;");
  // 10. Plain.
  rule(look("plain"), "background-color: transparent; color: #C9CFDA; border: 1px solid transparent; "
                      "border-radius: 8px; " + Pad(9, 11, 9, 11));
  // The base rule's transparent 1px border takes up its space in each state, and its radius rounds
  // this hover fill.
  rule(look("plain", ":hover"), "background-color: #1A2130;");
  rule(look("plain", ":disabled"), "background-color: transparent;");
  // 11. Bare: the states keep the transparent look.
  rule(look("bare"), "background-color: transparent; border: none;");
  // Each selector in the list repeats the whole button selector, since a comma starts a new one.
  rule(look("bare", ":hover") + ", " + look("bare", ":pressed") + ", " + look("bare", ":disabled"),
       "background-color: transparent; border: none;");
  // 12. Text box.
  rule("QLineEdit, QTextEdit, QPlainTextEdit", "background-color: #1C2433; color: #DDE2EB; "
       "border: 1px solid #222A3A; border-radius: 10px; " + Pad(11, 8, 11, 8));
  // 13. Combo box and its items.
  rule("QComboBox", "background-color: #1C2433; color: #DDE2EB; border: 1px solid #222A3A; border-radius: 10px; "
                    "padding: 4px 10px;");
  rule("QComboBox QAbstractItemView::item", "padding: 4px 4px; border-radius: 6px;");
  // 14. Context menu.
  rule("QMenu", "background-color: #121723; color: #DDE2EB; border: 1px solid #222A3A; border-radius: 10px;");
  // 15. Scroll bars in the program's windows (also in their drop-downs and menus).
  std::string w = fmt::format("QWidget[{}=\"true\"]", AppWindowProperty);
  // Only the first selector asks for the window property; the combo box and menu selectors match
  // by widget type alone, in whichever window they are.
  rule(w + " QScrollBar:vertical, QComboBox QAbstractItemView QScrollBar:vertical, QMenu QScrollBar:vertical",
       "width: 16px;");
  rule(w + " QScrollBar:horizontal, QComboBox QAbstractItemView QScrollBar:horizontal, QMenu QScrollBar:horizontal",
       "height: 16px;");
  return s;
}

}  // namespace Pylonar
