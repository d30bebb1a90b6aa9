/*
 * Runs a table of names through CleanServerFileName and compares each result, including names of
 * which nothing remains.
 */
#include "main/rdp/server_file_names.h"

#include <gtest/gtest.h>

using Pylonar::Rdp::CleanServerFileName;

TEST(ServerFileNames, StayBelowTheTargetFolder) {
  // The explicit length 18 keeps the NUL and the text behind it in the input; a plain literal
  // would end at the NUL.
  const std::pair<std::u16string, std::optional<std::string>> cases[] = {
      {u"folder\\file.txt", "folder/file.txt"},
      {u"report.pdf", "report.pdf"},
      {u"..\\..\\etc\\passwd", "etc/passwd"},
      {u"a\\..\\..\\b", "a/b"},
      {u"\\\\server\\share\\x", "server/share/x"},
      {u"C:\\Windows\\win.ini", "Windows/win.ini"},
      {u"c:relative", "relative"},
      {u"/etc/shadow", "etc/shadow"},
      {std::u16string(u"ok.txt\0/../../evil", 18), "ok.txt"},
      {u".\\.\\x", "x"},
      {u"한글\\파일.txt", "한글/파일.txt"},
      {u"..", std::nullopt},
      {u"\\\\", std::nullopt},
      {u"C:", std::nullopt},
      {u"", std::nullopt},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(CleanServerFileName(in), out);
  }
}
