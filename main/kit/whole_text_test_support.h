// For tests of texts a person must read whole: a source text in every language the shipped
// tables carry, and whether a text block shows all of it inside its area. Tests that include
// this define PYLONAR_SHIPPED_TABLES (the folder of lang.<code>.json).
#pragma once

#include <QTextLayout>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/base/lang.h"
#include "main/kit/ui.h"
#include "main/kit/wrapped_lines_test_support.h"
#include "platform/files.h"

namespace Pylonar::Tests {

// (language code, text): Korean as written, then each table's translation.
inline std::vector<std::pair<std::string, QString>> EveryLanguage(const std::string& source) {
  std::vector<std::pair<std::string, QString>> out;
  for (const auto& [code, name] : Base::Lang::Languages()) {
    if (code == Base::Lang::SourceLanguage) {
      out.emplace_back(code, QString::fromStdString(source));
      continue;
    }
    auto text = Sys::ReadWholeFile(std::string(PYLONAR_SHIPPED_TABLES) + "/lang." + code + ".json");
    EXPECT_TRUE(text) << code;
    if (!text) continue;
    auto table = nlohmann::json::parse(*text);
    auto it = table.find(source);
    EXPECT_TRUE(it != table.end() && it->is_string()) << code << " lacks " << source;
    if (it != table.end() && it->is_string()) out.emplace_back(code, QString::fromStdString(it->get<std::string>()));
  }
  return out;
}

// The block shows its whole text: one line not cut; wrapped lines no wider than the block and
// all of them within its height; the block itself inside `area`.
inline ::testing::AssertionResult ShownWhole(const UI::TextBlock* t, const QWidget* area) {
  const QString shown = t->text();
  if (t->wordWrap()) {
    QTextLayout layout(shown, t->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    const double width = t->contentsRect().width();
    double height = 0, widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      widest = std::max(widest, line.naturalTextWidth());
      height += line.height();
    }
    layout.endLayout();
    if (widest > width + 0.5)
      return ::testing::AssertionFailure() << "a line of \"" << shown.toStdString() << "\" is " << widest << " wide in " << width;
    if (height > t->contentsRect().height() + 1)
      return ::testing::AssertionFailure() << "\"" << shown.toStdString() << "\" needs " << height << " of height, has "
                                           << t->contentsRect().height();
  } else if (t->Trimmed() || shown != t->FullText()) {
    return ::testing::AssertionFailure() << "cut: \"" << shown.toStdString() << "\" of \"" << t->FullText().toStdString() << "\"";
  }
  const QPoint right = t->mapTo(area, QPoint(t->width(), t->height()));
  if (right.x() > area->width() + 1 || right.y() > area->height() + 1)
    return ::testing::AssertionFailure() << "\"" << shown.toStdString() << "\" runs past its area";
  return ::testing::AssertionSuccess();
}

}  // namespace Pylonar::Tests
