// The marketing question (asked once, within 8 s, remembered only once the service took the
// answer) and the merge question (answered, dropped, or waiting for the window's activation),
// against a recording account on the fake clock.
#include <QDialog>
#include <QEvent>
#include <QMenu>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ui/account/account_test_support.h"
#include "main/ui/account/marketing_ask.h"
#include "main/ui/account/merge_dialog.h"
#include "main/ui/account/sign_in_notice.h"
#include "main/cloud/account/endpoints.h"
#include "main/kit/motion.h"
#include "main/kit/ui.h"
#include "main/kit/wrapped_lines_test_support.h"
#include "main/ui/shell/toast_host.h"
#include "platform/files.h"

namespace Pylonar::UI {
namespace {

template <class... A>
QString TrF(const char* pattern, const A&... args) {
  return QString::fromStdString(Base::Lang::TrFormat(pattern, args...));
}

std::string AppLog() { return Sys::ReadWholeFile(Hosts::Vault::DataFolder() / Base::App::LogName).value_or(""); }

class MarketingTest : public ::testing::Test, public Tests::AccountWindow {
 protected:
  void SetUp() override {
    MarketingAsk::ResetForTests();
    services = {&account, [this] { return overlay; }};
    window->show();
  }
  void TearDown() override { MarketingAsk::ResetForTests(); }
  MarketingAsk::Services services;
  void Check() {
    MarketingAsk::Check(window.get(), [this] { return window->Tabs().empty() && window->Detached().Tabs().empty(); },
                        services);
  }
  // Checks with the question answered by the button `label` (or left by Escape when empty);
  // returns whether the question showed.
  bool CheckAnswering(const QString& label) {
    bool shown = false;
    Tests::OnNextDialog([&](Modal* m) {
      shown = true;
      if (label.isEmpty()) static_cast<QDialog*>(m)->reject();  // as Escape does
      else if (auto* b = Tests::ButtonNamed(m, label)) b->click();
    });
    Check();
    QApplication::processEvents();
    return shown;
  }
  QString ToastText() const { return window->Toasts()->Text().remove(QChar(0x2060)); }
  bool overlay = false;
};

TEST_F(MarketingTest, AsksOnceAndRemembersTheAccountOnlyOnceSaved) {
  EXPECT_TRUE(CheckAnswering(Tr("받기")));
  EXPECT_EQ(account.saved, std::vector<bool>{true});
  EXPECT_EQ(Base::Prefs::GetString(MarketingAsk::AnsweredKey, ""), "acc-1");
  EXPECT_EQ(ToastText(), Tr("소식을 보내 드리겠습니다."));
  EXPECT_FALSE(CheckAnswering(Tr("받기"))) << "once a run";
  EXPECT_EQ(account.marketingReads, 1);

  // At the next start the setting answers without the service.
  MarketingAsk::ResetForTests();
  services = {&account, {}};
  EXPECT_FALSE(CheckAnswering(Tr("받기")));
  EXPECT_EQ(account.marketingReads, 1);
  EXPECT_TRUE(MarketingAsk::Asked());
}

TEST_F(MarketingTest, AFailedSaveIsToldAndAsksAgainAtTheNextStart) {
  account.saveOk = false;
  EXPECT_TRUE(CheckAnswering(Tr("받지 않기")));
  EXPECT_EQ(account.saved, std::vector<bool>{false});
  EXPECT_EQ(ToastText(), Tr("선택을 저장하지 못했습니다. 나중에 다시 시도해 주세요."));
  EXPECT_EQ(Base::Prefs::GetString(MarketingAsk::AnsweredKey, ""), "");
  MarketingAsk::ResetForTests();
  services = {&account, {}};
  EXPECT_TRUE(CheckAnswering({})) << "the question comes back";
  EXPECT_EQ(account.saved.size(), 1u) << "Escape stores nothing";
}

TEST_F(MarketingTest, NothingIsAskedWhileSomethingElseHasTheWindow) {
  // The person is busy with another window of the program: the window's own menu, a dialog of
  // the window, one that no window owns.
  QMenu menu(window.get());
  menu.addAction("Sign in");
  QDialog owned(window.get()), alone;
  struct Case {
    const char* what;
    std::function<void()> set, clear;
  } cases[] = {
      {"window in the tray", [this] { window->hide(); }, [this] { window->show(); }},
      {"account page shown", [this] { overlay = true; }, [this] { overlay = false; }},
      {"signed out", [this] { account.signedIn = false; }, [this] { account.signedIn = true; }},
      {"menu open", [&] { menu.popup(window->geometry().center()); }, [&] { menu.hide(); }},
      {"dialog of the window open", [&] { owned.show(); }, [&] { owned.hide(); }},
      {"dialog of no window open", [&] { alone.show(); }, [&] { alone.hide(); }},
  };
  for (const auto& c : cases) {
    c.set();
    EXPECT_FALSE(CheckAnswering(Tr("받기"))) << c.what;
    EXPECT_FALSE(MarketingAsk::Asked()) << c.what;
    EXPECT_EQ(account.marketingReads, 0) << c.what;
    c.clear();
  }
  auto* tab = AddTab("h1");
  EXPECT_FALSE(CheckAnswering(Tr("받기")));
  window->CloseTab(tab);
  // A later activation without sessions asks.
  EXPECT_TRUE(CheckAnswering(Tr("받기")));
}

TEST_F(MarketingTest, ASlowServiceOrAKnownAnswerAsksNothing) {
  // The service already has the answer: remembered, nothing shown.
  account.flags = Cloud::CloudAccount::MarketingFlags{true, true};
  EXPECT_FALSE(CheckAnswering(Tr("받기")));
  EXPECT_EQ(Base::Prefs::GetString(MarketingAsk::AnsweredKey, ""), "acc-1");
  EXPECT_TRUE(MarketingAsk::Asked());

  // The service answers after 9 s: one log line, nothing asked this run.
  MarketingAsk::ResetForTests();
  services = {&account, {}};
  account.id = "acc-2";
  account.flags = Cloud::CloudAccount::MarketingFlags{false, false};
  account.holdMarketing = true;
  Check();
  EXPECT_TRUE(MarketingAsk::Busy());
  clock->Advance(9000);
  bool shown = false;
  Tests::OnNextDialog([&](Modal*) { shown = true; });
  account.heldReads.front()(account.flags);
  QApplication::processEvents();
  EXPECT_FALSE(shown);
  EXPECT_FALSE(MarketingAsk::Busy());
  EXPECT_TRUE(MarketingAsk::Asked());
  EXPECT_NE(AppLog().find("after 9 s"), std::string::npos);

  // The first check reached the service but a tab opened; the next check comes too late.
  MarketingAsk::ResetForTests();
  services = {&account, {}};
  account.heldReads.clear();
  Check();
  auto* tab = AddTab("h1");
  account.heldReads.front()(account.flags);
  EXPECT_FALSE(MarketingAsk::Asked());
  window->CloseTab(tab);
  clock->Advance(8500);
  Check();
  shown = false;
  Tests::OnNextDialog([&](Modal*) { shown = true; });
  account.heldReads.back()(account.flags);
  QApplication::processEvents();
  EXPECT_FALSE(shown);
  EXPECT_TRUE(MarketingAsk::Asked());
}

TEST_F(MarketingTest, TheSettingKeepsTenAccounts) {
  Base::Prefs::SetString(MarketingAsk::AnsweredKey, "a,,b,a");
  MarketingAsk::Remember("c");
  EXPECT_EQ(Base::Prefs::GetString(MarketingAsk::AnsweredKey, ""), "a,b,c");
  Base::Prefs::SetString(MarketingAsk::AnsweredKey, "1,2,3,4,5,6,7,8,9,10");
  MarketingAsk::Remember("11");
  EXPECT_EQ(Base::Prefs::GetString(MarketingAsk::AnsweredKey, ""), "1,2,3,4,5,6,7,8,9,10");
}

TEST_F(MarketingTest, ActivationStartsTheCheckFourSecondsLater) {
  MarketingAsk::WatchActivations(window.get(), services);
  bool shown = false;
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(window.get(), &activate);
  clock->Advance(MarketingAsk::AfterActivationMs - 1);
  EXPECT_EQ(account.marketingReads, 0);
  Tests::OnNextDialog([&](Modal* m) {
    shown = true;
    static_cast<QDialog*>(m)->reject();  // as Escape does
  });
  clock->Advance(1);
  QApplication::processEvents();
  EXPECT_EQ(account.marketingReads, 1);
  EXPECT_TRUE(shown);
}

class MergeTest : public ::testing::Test, public Tests::AccountWindow {
 protected:
  void SetUp() override {
    MergeDialog::ResetForTests();
  }
  void TearDown() override { MergeDialog::ResetForTests(); }
  Cloud::CloudAccount::MergeQuestion q{"me@example.com", 3, 0, false};
};

TEST_F(MergeTest, FirstLineNamesTheCountedKindsInOrder) {
  struct Case {
    Cloud::CloudAccount::MergeQuestion q;
    QString parts;
  } cases[] = {
      {{"a", 3, 0, false}, TrF("저장된 컴퓨터 {0}개", 3)},
      {{"a", 2, 5, true}, TrF("저장된 컴퓨터 {0}개", 2) + ", " + TrF("인증 코드 {0}개", 5) + ", " + Tr("AI 키")},
      {{"a", 0, 1, false}, TrF("인증 코드 {0}개", 1)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MergeDialog::WhatLine(c.q), TrF("이 PC의 {0}을(를) 계정에 합칠까요?", c.parts.toStdString())) << c.parts.toStdString();
}

TEST_F(MergeTest, AButtonAnswersAndClosingDropsTheQuestion) {
  window->show();
  account.pending = q;
  int notes = -1;
  Tests::OnNextDialog([&](Modal* m) {
    notes = int(m->Content()->findChildren<TextBlock*>().size());
    // A second question while the dialog is open is ignored.
    MergeDialog::Show(window.get(), &account, q);
    Tests::ButtonNamed(m, Tr("이 PC에만 두기"))->click();
  });
  MergeDialog::Show(window.get(), &account, q);
  EXPECT_EQ(account.resolved, std::vector<bool>{false});
  EXPECT_EQ(notes, 3) << "no AI-keys note";
  EXPECT_FALSE(MergeDialog::Showing());

  account.pending = q;
  Tests::OnNextDialog([](Modal* m) { static_cast<QDialog*>(m)->reject(); });
  MergeDialog::Show(window.get(), &account, q);
  EXPECT_EQ(account.resolved.size(), 1u) << "no answer is sent";
  EXPECT_EQ(account.drops, 1);
  EXPECT_FALSE(account.pending);
}

TEST_F(MergeTest, InTheTrayTheQuestionWaitsForActivation) {
  account.pending = Cloud::CloudAccount::MergeQuestion{"a", 0, 0, true};
  bool shown = false;
  Tests::OnNextDialog([&](Modal*) { shown = true; });
  MergeDialog::Show(window.get(), &account, q);
  MergeDialog::Show(window.get(), &account, q);  // several questions register one wait
  QApplication::processEvents();
  EXPECT_FALSE(shown);
  EXPECT_TRUE(MergeDialog::Waiting());

  window->show();
  QString line;
  int notes = 0;
  Tests::OnNextDialog([&](Modal* m) {
    auto blocks = m->Content()->findChildren<TextBlock*>();
    line = blocks.front()->FullText();
    notes = int(blocks.size());
    Tests::ButtonNamed(m, Tr("계정에 합치기"))->click();
  }, 20);
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(window.get(), &activate);
  EXPECT_FALSE(MergeDialog::Waiting());
  QApplication::processEvents();  // the posted show
  QApplication::processEvents();  // the dialog's own step
  EXPECT_EQ(line, MergeDialog::WhatLine(Cloud::CloudAccount::MergeQuestion{"a", 0, 0, true})) << "the pending question shows";
  EXPECT_EQ(notes, 4);
  EXPECT_EQ(account.resolved, std::vector<bool>{true});

  // Answered elsewhere while waiting: nothing shows.
  window->hide();
  MergeDialog::Show(window.get(), &account, q);
  account.pending.reset();
  window->show();
  shown = false;
  Tests::OnNextDialog([&](Modal*) { shown = true; });
  QApplication::sendEvent(window.get(), &activate);
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_FALSE(shown);
}

// Before the browser opens at a service of the person's own whose certificate comes from the CA
// file, they are told what the browser will show and what to do: which file, the address, and
// how to add it to Firefox and to Chrome; Cancel keeps the sign-in from starting. With no CA
// file, or no service of their own (the CA file alone does not count), the sign-in starts at once.
TEST(SignInNotice, ToldBeforeTheBrowserOpensOnlyForAPrivateAuthority) {
  Tests::KitApp();
  using Cloud::Endpoints;
  const std::string address = "https://192.168.1.20:8443/v1", ca = "/home/me/.local/share/pylonar-cloud/ca.pem";
  struct Case {
    std::string base, caFile;
    bool notice;
  } cases[] = {{address, ca, true}, {address, "", false}, {"", ca, false}, {"http://192.168.1.20:8443/v1", ca, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " " + c.caFile);
    Base::Prefs::SetString(Endpoints::ApiBaseSetting, c.base);
    Base::Prefs::SetString(Endpoints::CaFileSetting, c.caFile);
    for (bool go : {false, true}) {
      bool shown = false;
      QString text;
      Tests::OnNextDialog([&](Modal* m) {
        shown = true;
        for (auto* b : m->Content()->findChildren<TextBlock*>()) text += b->FullText() + "\n";
        Tests::ButtonNamed(m, go ? Tr("브라우저 열기") : Tr("취소"))->click();
      });
      int started = 0;
      SignInNotice::Then(nullptr, [&] { ++started; });
      QApplication::processEvents();
      EXPECT_EQ(shown, c.notice);
      EXPECT_EQ(started, c.notice && !go ? 0 : 1);
      if (!shown) continue;
      text.remove(QChar(0x2060));
      EXPECT_NE(text.indexOf(QString::fromStdString(ca)), -1) << text.toStdString();
      EXPECT_NE(text.indexOf(QString::fromStdString(address)), -1);
      EXPECT_NE(text.indexOf("Firefox"), -1);
      EXPECT_NE(text.indexOf("Chrome"), -1);
    }
  }
  Base::Prefs::SetString(Endpoints::ApiBaseSetting, "");
  Base::Prefs::SetString(Endpoints::CaFileSetting, "");
}

// The Korean notice, as the person meets it at a service at https://vm:8444/v1: at every width
// the dialog may take, each of its texts breaks its lines between words, never inside a Korean
// word nor inside the address (once "https://vm: / 8444/v1"), and shows the address whole. The
// screenshot shows the dialog at its own width.
TEST(SignInNotice, TheKoreanNoticeBreaksBetweenWordsAndKeepsTheAddressWhole) {
  Tests::KitApp();
  Motion::SetEnabled(false);
  const QString address = "https://vm:8444/v1", ca = "/etc/pylonar/ca.pem";
  std::unique_ptr<Modal> m(SignInNotice::Make(nullptr, address, ca));
  m->show();
  QApplication::processEvents();
  std::filesystem::create_directories(PYLONAR_SHOTS);
  Tests::Render(m.get()).save(QString(PYLONAR_SHOTS) + "/sign-in-notice-ko.png");
  std::vector<TextBlock*> blocks;
  for (auto* b : m->Content()->findChildren<TextBlock*>())
    if (b->wordWrap()) blocks.push_back(b);
  ASSERT_EQ(blocks.size(), 5u);
  int addresses = 0;
  for (TextBlock* block : blocks) {
    QString full = block->FullText();
    full.remove(QChar(0x2060));
    addresses += int(full.count(address));
    for (int width = 160; width <= 480; width += 8) {
      block->resize(width, block->heightForWidth(width));
      const std::vector<QString> lines = Tests::WrappedLines(block);
      QString joined, shown;
      for (const QString& l : lines) {
        joined += l;
        shown += "[" + l + "]";
      }
      SCOPED_TRACE(std::to_string(width) + " " + shown.toStdString());
      ASSERT_EQ(joined, full);
      int whole = 0;
      for (const QString& l : lines) whole += int(l.count(address));
      EXPECT_EQ(whole, int(full.count(address))) << "the address is cut";
      // No line ends inside a Korean word: between two syllables of one.
      for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const QChar last = lines[i].back(), next = lines[i + 1].front();
        const auto hangul = [](QChar c) { return c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3; };
        EXPECT_FALSE(hangul(last) && hangul(next)) << "a break inside a word after " << lines[i].toStdString();
      }
    }
  }
  EXPECT_EQ(addresses, 2);
}

// The Japanese notice keeps the certificate authority's file whole at every width the dialog may
// take: "/etc/pylonar-cloud/ca.pem" once broke at its hyphen. (The test's own language is
// chosen once for its process: the notice's Japanese text comes from the table.)
TEST(SignInNotice, TheJapaneseNoticeKeepsTheFilesPathWhole) {
  Tests::KitApp();
  const QString address = "https://vm:8444/v1", ca = "/etc/pylonar-cloud/ca.pem";
  const auto table = Sys::ReadWholeFile(std::filesystem::path(PYLONAR_SOURCE_DIR) / "main/assets/lang/lang.ja.json");
  ASSERT_TRUE(table.has_value());
  const nlohmann::json ja = nlohmann::json::parse(*table);
  const std::string pattern = ja.value("{0}의 인증서는 인증 기관 파일 {1}에서 발급되었습니다. 웹 브라우저는 이 인증 기관을 모르기 때문에, 로그인 페이지를 열면 연결이 비공개가 아니라는 경고를 표시합니다.", "");
  ASSERT_FALSE(pattern.empty());
  const QString text = QString::fromStdString(Base::Lang::Format(pattern, {address.toStdString(), ca.toStdString()}));
  ASSERT_TRUE(text.contains(" " + ca + " ")) << text.toStdString();
  std::unique_ptr<TextBlock> block(Ui::Text(Ui::KeepWords(text), 13.5, Ui::TextTone, 400, true));
  for (int width = 160; width <= 480; width += 4) {
    block->resize(width, block->heightForWidth(width));
    QString shown;
    int whole = 0;
    for (const QString& l : Tests::WrappedLines(block.get())) {
      shown += "[" + l + "]";
      whole += int(l.count(ca));
    }
    EXPECT_EQ(whole, 1) << width << " " << shown.toStdString();
  }
}

}  // namespace
}  // namespace Pylonar::UI
