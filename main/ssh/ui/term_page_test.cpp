// The page host in Qt WebEngine (offscreen): the page's files load from the resources, messages
// go both ways over the channel, the paste rule and freeze work, and the page stays on its own
// address.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include <QApplication>
#include <QSignalSpy>
#include <QElapsedTimer>

#include "main/ssh/ui/term_look.h"
#include "main/ssh/ui/term_page.h"
#include "main/ssh/ui/term_page_test_app.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::Ssh {
namespace {

struct Recorder : ITermPageView {
  std::vector<std::string> inputs, titles, copies;
  int ready = 0, sizes = 0, cols = 0, rows = 0, pastes = 0;
  void OnReady() override { ++ready; }
  void OnSize(int c, int r) override { ++sizes, cols = c, rows = r; }
  void OnInput(const std::string& t) override { inputs.push_back(t); }
  void OnLink(const std::string&) override {}
  void OnBell() override {}
  void OnTitle(const std::string& s) override { titles.push_back(s); }
  void OnFocus() override {}
  void OnCopy(const std::string& s) override { copies.push_back(s); }
  void OnPaste() override { ++pastes; }
  void OnFullScreen() override {}
  void OnCommand(const std::string&) override {}
  void OnFont(double) override {}
};

QApplication& App() { return Pylonar::Tests::TermPageApp(); }

class TermPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    page = std::make_unique<TermPage>(rec);
    page->resize(640, 360);
    page->show();
    page->Init();
    ASSERT_TRUE(Tests::PumpUntil([&] { return rec.ready == 1 && rec.sizes >= 1; })) << "the page never reported ready";
  }
  QVariant Eval(const QString& script) {
    QVariant out;
    bool got = false;
    page->Query(script, [&](const QVariant& v) { out = v, got = true; });
    EXPECT_TRUE(Tests::PumpUntil([&] { return got; }));
    return out;
  }
  Recorder rec;
  std::unique_ptr<TermPage> page;
};

TEST_F(TermPageTest, ResourcesLoadAndMessagesRoundTrip) {
  EXPECT_TRUE(page->Ready());
  EXPECT_GT(rec.cols, 20);
  EXPECT_GT(rec.rows, 5);
  EXPECT_EQ(Eval("typeof window.pylonar.transcript").toString(), "function");
  EXPECT_EQ(Eval("!!document.querySelector('#t .xterm')").toBool(), true);            // term.js ran
  EXPECT_EQ(Eval("getComputedStyle(document.querySelector('.xterm-helper-textarea')).position").toString(),
            "absolute");                                                               // xterm.css applied
  EXPECT_EQ(Eval("document.getElementById('q').placeholder").toString(),
            QString::fromUtf8("찾기 (Enter: 다음, Shift+Enter: 이전)"));

  // Host to page and back: options fit once more; text and Base64 output reach the buffer;
  // a paste comes back as input; the title comes back as a message.
  const int sizes = rec.sizes;
  page->Options(TermLook::PageOptions(std::nullopt, std::nullopt, nullptr));
  ASSERT_TRUE(Tests::PumpUntil([&] { return rec.sizes > sizes; }));
  page->Write(QByteArray("한글 \xe2\x9c\x93\r\n"));
  page->Text(QString::fromUtf8("quote ' \" \\ \u2028 end\r\n"));
  page->Text("\x1b]0;remote title\x07");
  ASSERT_TRUE(Tests::PumpUntil([&] { return !rec.titles.empty(); }));
  EXPECT_EQ(rec.titles[0], "remote title");
  QString t = Eval("window.pylonar.transcript()").toString();
  EXPECT_TRUE(t.startsWith(QString::fromUtf8("한글 ✓\nquote ' \" \\ "))) << t.toStdString();
  page->PasteText("echo hi");
  ASSERT_TRUE(Tests::PumpUntil([&] { return !rec.inputs.empty(); }));
  EXPECT_EQ(rec.inputs[0], "echo hi");
  EXPECT_EQ(Eval("window.pylonar.cursorRows()").toStringList().value(0), QString());
}

TEST_F(TermPageTest, PasteRule) {
  std::vector<QString> asked;
  bool answer = false;
  auto ask = [&](const QString& title, const QString& message, const QString&) {
    asked.push_back(title + "|" + message);
    return answer;
  };
  page->Paste("", true, ask);
  page->Paste("one line\r\n", true, ask);  // one line never asks
  ASSERT_TRUE(Tests::PumpUntil([&] { return rec.inputs.size() == 1; }));
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(rec.inputs[0], "one line\r");

  QString eight;
  for (int i = 1; i <= 8; ++i) eight += QString("l%1\r\n").arg(i);
  page->Paste(eight, true, ask);  // asked, answered no: nothing pasted
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_TRUE(asked[0].contains("l6") && !asked[0].contains("l7")) << asked[0].toStdString();
  EXPECT_TRUE(asked[0].contains("2")) << asked[0].toStdString();
  answer = true;
  page->Paste(eight, true, ask);
  ASSERT_TRUE(Tests::PumpUntil([&] { return rec.inputs.size() == 2; }));
  EXPECT_EQ(rec.inputs[1], "l1\rl2\rl3\rl4\rl5\rl6\rl7\rl8\r");
  page->Paste("a\nb", false, ask);  // confirmation off
  ASSERT_TRUE(Tests::PumpUntil([&] { return rec.inputs.size() == 3; }));
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(TermPageTest, TheConnectingLayerHidesThePageUntilItGoes) {
  Eval("1");
  EXPECT_TRUE(page->View()->isVisible());
  page->SetCovered(true);
  EXPECT_FALSE(page->View()->isVisible());
  page->SetCovered(false);
  EXPECT_TRUE(page->View()->isVisible());
}

TEST_F(TermPageTest, ThePageNeverLeavesItsAddress) {
  const QUrl home = page->Address();
  // A refused navigation ends as a load that failed (the page's own load may still report its
  // end); a refused window is no window.
  QSignalSpy loads(page->View(), SIGNAL(loadFinished(bool)));
  Eval("location.href = 'https://example.invalid/'; 1");
  ASSERT_TRUE(Tests::PumpUntil([&] {
    return std::any_of(loads.begin(), loads.end(), [](const QList<QVariant>& load) { return !load[0].toBool(); });
  })) << "the navigation was never answered";
  EXPECT_EQ(Eval("window.open('https://example.invalid/') === null"), QVariant(true));
  EXPECT_EQ(page->Address(), home);
  EXPECT_EQ(Eval("location.protocol").toString(), QString(TermPage::Scheme) + ":");
  EXPECT_EQ(Eval("typeof window.pylonar").toString(), "object");
}

}  // namespace
}  // namespace Pylonar::Ssh
