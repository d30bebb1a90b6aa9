/*
 * Checks the message reader and the paste rule without Qt or a page. A recording view turns each
 * call it gets into one line of text, so a test can compare the whole list of calls with what a
 * JSON message should cause. The paste tests call the static functions directly and compare line
 * counts, previews and payloads.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "main/ssh/ui/term_page_messages.h"

namespace Pylonar::Ssh {
namespace {

// Records each call as one line.
struct Recorder : ITermPageView {
  std::vector<std::string> calls;
  bool throwOnInput = false;
  void OnReady() override { calls.push_back("ready"); }
  void OnSize(int c, int r) override { calls.push_back("size " + std::to_string(c) + "x" + std::to_string(r)); }
  void OnInput(const std::string& t) override {
    // Throws before recording, standing in for a shell that has closed.
    if (throwOnInput) throw std::runtime_error("closed");
    calls.push_back("in " + t);
  }
  void OnLink(const std::string& u) override { calls.push_back("link " + u); }
  void OnBell() override { calls.push_back("bell"); }
  void OnTitle(const std::string& s) override { calls.push_back("title " + s); }
  void OnFocus() override { calls.push_back("focus"); }
  void OnCopy(const std::string& s) override { calls.push_back("copy " + s); }
  void OnPaste() override { calls.push_back("paste"); }
  void OnFullScreen() override { calls.push_back("fullscreen"); }
  void OnCommand(const std::string& id) override { calls.push_back("cmd " + id); }
  // Cast to int because std::to_string of a double would give "20.000000".
  void OnFont(double s) override { calls.push_back("font " + std::to_string(static_cast<int>(s))); }
};

TEST(TermPageMessagesTest, Table) {
  struct Case {
    const char* json;
    const char* call;  // nullptr: nothing
  };
  // Columns and rows fall back separately, each to its own default. The javascript row uses the x
  // delimiter because its text contains a parenthesis followed by a quote, which would end a plain
  // raw string early.
  const Case cases[] = {
      {R"({"t":"ready"})", "ready"},
      {R"({"t":"size","cols":90,"rows":20})", "size 90x20"},
      {R"({"t":"size"})", "size 120x32"},
      {R"({"t":"size","cols":"90","rows":-1})", "size 120x32"},
      {R"({"t":"in","d":"ls\r"})", "in ls\r"},
      {R"({"t":"link","uri":"https://example.test/x"})", "link https://example.test/x"},
      {R"({"t":"link","uri":"HTTP://example.test"})", "link HTTP://example.test"},
      {R"({"t":"link","uri":"file:///etc/passwd"})", nullptr},
      {R"x({"t":"link","uri":"javascript:alert(1)"})x", nullptr},
      {R"({"t":"link","uri":"http://"})", nullptr},
      {R"({"t":"bell"})", "bell"},
      {R"({"t":"title","s":"vim"})", "title vim"},
      {R"({"t":"focus"})", "focus"},
      {R"({"t":"copy","s":"abc"})", "copy abc"},
      {R"({"t":"copy","s":""})", nullptr},
      {R"({"t":"paste"})", "paste"},
      {R"({"t":"cmd","id":"fullscreen"})", "fullscreen"},
      {R"({"t":"cmd","id":"newTab"})", "cmd newTab"},
      {R"({"t":"font","size":20})", "font 20"},
      {R"({"t":"font"})", "font 14"},
      {R"({"t":"other"})", nullptr},
      {R"(["t","ready"])", nullptr},
      {R"(not json)", nullptr},
      {R"({"t":1})", nullptr},
  };
  for (const Case& c : cases) {
    // A new recorder for each row keeps calls from one message out of the next comparison.
    Recorder r;
    TermPageMessages::Dispatch(c.json, r);
    if (c.call) {
      // Comparing the whole list also fails when a message causes a second, unexpected call.
      EXPECT_EQ(r.calls, std::vector<std::string>{c.call}) << c.json;
    } else {
      EXPECT_TRUE(r.calls.empty()) << c.json;
    }
  }
}

TEST(TermPageMessagesTest, AThrowingActionIsSwallowed) {
  Recorder r;
  r.throwOnInput = true;
  EXPECT_NO_THROW(TermPageMessages::Dispatch(R"({"t":"in","d":"x"})", r));
}

TEST(TermPasteTest, LinesPreviewAndPayload) {
  EXPECT_TRUE(TermPaste::Lines("").empty());
  // Line ends alone give no lines at all, not one empty line.
  EXPECT_TRUE(TermPaste::Lines("\r\n\n").empty());
  EXPECT_EQ(TermPaste::Lines("one line\r\n\r\n").size(), 1u);  // trailing ends are not lines
  EXPECT_EQ(TermPaste::Lines("a\r\nb\nc").size(), 3u);
  std::string eight;
  for (int i = 1; i <= 8; ++i) eight += "line " + std::to_string(i) + "\r\n";
  auto lines = TermPaste::Lines(eight);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(TermPaste::Preview(lines), "line 1\nline 2\nline 3\nline 4\nline 5\nline 6");
  // 70 characters, counted as characters, not bytes
  std::string wide;
  // Each of these characters takes three bytes in UTF-8, so the 71 make 213 bytes; the preview
  // keeps 70 of them, 210 bytes, and adds the ellipsis.
  for (int i = 0; i < 71; ++i) wide += "가";
  auto p = TermPaste::Preview({wide});
  EXPECT_EQ(p.size(), 70u * 3 + std::string(TermPaste::Ellipsis).size());
  // Exactly at the limit: nothing is cut, so no ellipsis is added.
  EXPECT_EQ(TermPaste::Preview({std::string(70, 'x')}), std::string(70, 'x'));
  EXPECT_EQ(TermPaste::Payload("a\r\nb\nc\r"), "a\rb\nc\r");
}

}  // namespace
}  // namespace Pylonar::Ssh
