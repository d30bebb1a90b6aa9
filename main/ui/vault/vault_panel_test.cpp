// The panel, the palette, multi-connect and the rail as widgets, offscreen, against a
// recording owner in place of the main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include <QAction>
#include <QLabel>
#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QPointer>
#include <QTimer>
#include <QToolButton>
#include <QFileDialog>
#include <filesystem>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/designs/art/design_looks.h"
#include "main/designs/registry/design_table.h"
#include "main/hosts/port_forward.h"
#include "main/hosts/vault.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/look.h"
#include "main/kit/modal.h"
#include "main/kit/whole_text_test_support.h"
#include "main/designs/connecting/metro_art.h"
#include "main/ui/hostlook/host_look.h"
#include "main/ui/vault/multi_connect.h"
#include "main/ui/vault/quick_open.h"
#include "main/ui/vault/vault_backup_flow.h"
#include "main/ui/vault/vault_panel.h"
#include "main/ui/vault/vault_rail.h"
#include "testsupport/fake_clock.h"
#include "testsupport/test_env.h"

namespace Pylonar::UI {
namespace {

using Base::Lang;
using Hosts::Host;

// What the panel asked of its window.
class RecordingOwner : public VaultOwner {
 public:
  QWidget* Window() override { return nullptr; }
  void Connect(const Host& host, bool newSession) override { connects.push_back(host.Id + (newSession ? "+" : "")); }
  void ConnectMany(const std::vector<Host>& hosts) override {
    std::vector<std::string> ids;
    for (const auto& h : hosts) ids.push_back(h.Id);
    many.push_back(ids);
  }
  void ConnectWith(const Host&) override {}
  void OpenHostEditor(const Host& host) override { edits.push_back(host.Id); }
  void AddHost() override { ++adds; }
  bool HasTab(const std::string& id) override { return tabs.count(id) > 0; }
  bool IsConnected(const std::string&) override { return false; }
  std::optional<int64_t> ConnectedSince(const std::string&) override { return std::nullopt; }
  void CloseTabsOf(const std::string&) override {}
  void Notify(const std::string& text, const std::string&, const std::string& label, std::function<void()> action,
              int ms) override {
    toasts.push_back({text, label, std::move(action), ms});
  }
  void BringToFront() override { ++fronts; }
  bool CoverShown() override { return cover; }
  void SetSideMode(const std::string& mode) override { modes.push_back(mode); }
  void BundlesChanged() override { ++bundleSaves; }
  // The hosts that stand for one of the account's PCs.
  std::optional<QString> ConnectWayLabel(const Host& host) override {
    if (!linkedPcs.count(host.Id)) return std::nullopt;
    return QString("Route: ") + QString::fromStdString(host.Name);
  }
  void AskConnectWay(const Host& host) override { wayAsks.push_back(host.Id); }
  std::optional<std::string> ShutdownLine(const Host& host) override {
    auto it = shutdowns.find(host.Id);
    if (it == shutdowns.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> shutdowns;
  std::set<std::string> linkedPcs;
  std::vector<std::string> wayAsks;

  struct Toast {
    std::string text, label;
    std::function<void()> action;
    int ms;
  };
  std::vector<std::string> connects, edits, modes;
  std::vector<std::vector<std::string>> many;
  std::vector<Toast> toasts;
  std::set<std::string> tabs;
  int adds = 0, fronts = 0, bundleSaves = 0;
  bool cover = false;
};

Host Make(std::string id, std::string name, std::string group = {}) {
  Host h;
  h.Id = std::move(id);
  h.Name = std::move(name);
  h.Address = h.Name + ".lan";
  h.Group = std::move(group);
  return h;
}

struct PanelTest : ::testing::Test, Tests::WithKitApp {
  void Fill(std::vector<Host> hosts) {
    vault.Update([&](std::vector<Host>) { return hosts; });
    QApplication::processEvents();
  }
  Tests::ScopedFakeClock clock;
  Hosts::Vault vault;
  RecordingOwner owner;
};

// The panel's texts for a new user, signed out with nothing saved, are whole in every
// language at the side column's narrowest width: the sign-in hint and the empty state wrap
// inside the column, Japanese and Chinese between their characters.
TEST_F(PanelTest, TheTextsOfAnEmptySignedOutPanelAreWholeInEveryLanguage) {
  VaultAccount account;
  account.signedIn = [] { return false; };
  VaultPanel panel(&owner, &vault, account);
  panel.resize(240, 640);
  panel.show();
  QApplication::processEvents();
  for (const char* source : {"로그인하면 컴퓨터 목록을 다른 기기와 맞춥니다", "저장된 컴퓨터가 없습니다", "추가 단추로 첫 컴퓨터를 저장하세요."}) {
    TextBlock* block = nullptr;
    // A text block is a label without a meta-object of its own: the panel's other labels (the
    // designed heading's) are told apart by their type.
    for (auto* label : panel.findChildren<QLabel*>())
      if (auto* t = dynamic_cast<TextBlock*>(label); t && t->isVisible() && t->FullText() == QString::fromStdString(Lang::Tr(source))) block = t;
    ASSERT_NE(block, nullptr) << source;
    for (const auto& [code, text] : Tests::EveryLanguage(source)) {
      block->SetFullText(text);
      for (QWidget* w = block; w; w = w->parentWidget())
        if (w->layout()) w->layout()->activate();
      QApplication::processEvents();
      EXPECT_TRUE(Tests::ShownWhole(block, &panel)) << code;
    }
  }
}

// The empty panel's Japanese texts wrap as Japanese is set: between phrases, so that no line
// holds one character alone, none starts with a small kana, a long-vowel mark or a closing
// mark, and no word ("保存", "ください") is split, at every width the side column takes. The screenshots show
// the narrowest.
TEST_F(PanelTest, TheEmptyPanelsJapaneseWrapsBetweenPhrases) {
  VaultAccount account;
  account.signedIn = [] { return false; };
  VaultPanel panel(&owner, &vault, account);
  panel.resize(240, 640);
  panel.show();
  QApplication::processEvents();
  int shot = 0;
  const QString noStart = QString::fromUtf8("ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮーヽヾゝゞ。、，．）」』】〉》・：；？！");
  for (const char* source : {"저장된 컴퓨터가 없습니다", "추가 단추로 첫 컴퓨터를 저장하세요."}) {
    TextBlock* block = nullptr;
    for (auto* label : panel.findChildren<QLabel*>())
      if (auto* t = dynamic_cast<TextBlock*>(label); t && t->isVisible() && t->FullText() == QString::fromStdString(Lang::Tr(source))) block = t;
    ASSERT_NE(block, nullptr) << source;
    const auto languages = Tests::EveryLanguage(source);
    const auto ja = std::find_if(languages.begin(), languages.end(), [](const auto& l) { return l.first == "ja"; });
    ASSERT_NE(ja, languages.end());
    block->SetFullText(ja->second);
    for (const int width : {240, 260, 280, 300, 320, 360}) {
      panel.resize(width, 640);
      for (QWidget* w = block; w; w = w->parentWidget())
        if (w->layout()) w->layout()->activate();
      QApplication::processEvents();
      const std::vector<QString> lines = Tests::WrappedLines(block);
      std::string shown;
      for (const QString& l : lines) shown += "[" + l.toStdString() + "]";
      SCOPED_TRACE(std::to_string(width) + " " + shown);
      for (size_t i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (lines.size() > 1) {
          EXPECT_GT(line.toUcs4().size(), 1) << "one character alone";
        }
        ASSERT_FALSE(line.isEmpty());
        EXPECT_FALSE(i > 0 && noStart.contains(line.front())) << "a line starts with " << QString(line.front()).toStdString();
      }
      // No break inside a word.
      QString whole;
      std::vector<qsizetype> ends;
      for (const QString& l : lines) {
        whole += l;
        ends.push_back(whole.size());
      }
      for (const char* word : {"保存", "ください", "コンピューター", "ありません", "ボタン", "最初"}) {
        const QString w = QString::fromUtf8(word);
        for (qsizetype at = whole.indexOf(w); at >= 0; at = whole.indexOf(w, at + 1))
          for (const qsizetype end : ends) EXPECT_FALSE(end > at && end < at + w.size()) << "a break inside " << word;
      }
      if (width == 240) {
        std::filesystem::create_directories(PYLONAR_SHOTS);
        panel.grab().save(QString(PYLONAR_SHOTS) + "/empty-panel-ja-" + QString::number(++shot) + ".png");
      }
    }
  }
}

// The panel's title is the design's heading (the terminal design's with its prompt and
// cursor), and each of its words fits beside the buttons at the column's narrowest width.
TEST_F(PanelTest, TheTitleIsTheDesignsHeadingAndEachWordFits) {
  VaultAccount account;
  account.signedIn = [] { return false; };
  for (const char* design : {Look::DefaultDesign, "code-rain"}) {
    Look::Set(design, Look::Dark);
    VaultPanel panel(&owner, &vault, account);
    panel.resize(240, 640);
    panel.show();
    QApplication::processEvents();
    QLabel* text = Designs::DesignHeading::TextOf(&panel);
    ASSERT_NE(text, nullptr) << design;
    EXPECT_EQ(text->font().weight(), 800) << design;
    EXPECT_EQ(panel.findChild<Designs::BlinkCursor*>() != nullptr, std::string(design) == "code-rain") << design;
    const QString plain = QString::fromStdString(Lang::Tr("저장된 컴퓨터"));
    int widest = 0;
    for (const QString& word : plain.split(' ')) widest = std::max(widest, text->fontMetrics().horizontalAdvance(word));
    EXPECT_GE(text->width(), widest) << design << ": a word is cut";
    EXPECT_LE(text->mapTo(&panel, QPoint(text->width(), 0)).x(), panel.width()) << design;
  }
  Look::Set(Look::DefaultDesign, Look::Dark);
}

// An entry's status line is the owner's line of a scheduled shutdown when it gives one; the
// other entries keep their own.
TEST_F(PanelTest, AScheduledShutdownIsTheEntrysStatusLine) {
  Fill({Make("a", "Alpha"), Make("b", "Beta")});
  owner.shutdowns["a"] = "off at 18:30";
  VaultPanel panel(&owner, &vault);
  auto texts = [&](const std::string& id) {
    std::vector<QString> out;
    if (QWidget* e = panel.EntryOf(id))
      for (auto* t : e->findChildren<TextBlock*>()) out.push_back(t->FullText());
    return out;
  };
  auto a = texts("a"), b = texts("b");
  EXPECT_NE(std::find(a.begin(), a.end(), QString("off at 18:30")), a.end());
  EXPECT_NE(std::find(b.begin(), b.end(), QString::fromStdString(Lang::Tr("아직 연결한 적 없음"))), b.end());
  EXPECT_EQ(std::find(b.begin(), b.end(), QString("off at 18:30")), b.end());
}

TEST_F(PanelTest, DeleteCanBeUndoneForTenSeconds) {
  Fill({Make("a", "Alpha"), Make("b", "Beta"), Make("c", "Gamma")});
  VaultPanel panel(&owner, &vault);
  panel.DeleteHost(*vault.Find("b"));
  EXPECT_FALSE(vault.Find("b"));
  ASSERT_EQ(owner.toasts.size(), 1u);
  EXPECT_EQ(owner.toasts[0].ms, 10000);
  EXPECT_EQ(owner.toasts[0].label, Lang::Tr("되돌리기"));
  (*clock).Advance(9000);
  owner.toasts[0].action();
  auto hosts = vault.Hosts();
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts[1].Id, "b");  // back at its former place

  panel.DeleteHost(*vault.Find("c"));
  (*clock).Advance(10001);
  owner.toasts[1].action();  // too late: gone for good
  EXPECT_FALSE(vault.Find("c"));
}

TEST_F(PanelTest, KeysConnectDeleteAndSearch) {
  Host pinned = Make("p", "Zulu");
  pinned.Favourite = true;
  Fill({Make("a", "Alpha"), pinned});
  VaultPanel panel(&owner, &vault);
  panel.resize(360, 600);
  panel.show();
  QApplication::processEvents();
  EXPECT_EQ(panel.ShownIds(), (std::vector<std::string>{"p", "a"}));  // the pinned section first
  // Enter in the search box opens the first visible host in vault order, not the first drawn.
  panel.Search()->setFocus();
  QTest::keyClick(panel.Search(), Qt::Key_Return);
  EXPECT_EQ(owner.connects, (std::vector<std::string>{"a"}));
  QTest::keyClicks(panel.Search(), "zul");
  EXPECT_EQ(panel.ShownIds(), (std::vector<std::string>{"p"}));
  QTest::keyClick(panel.Search(), Qt::Key_Escape);
  EXPECT_TRUE(panel.Search()->text().isEmpty());
  EXPECT_EQ(panel.ShownIds().size(), 2u);

  // A press selects; Enter on the panel connects, Delete deletes with undo.
  QWidget* entry = panel.EntryOf("p");
  ASSERT_TRUE(entry);
  QTest::mousePress(entry, Qt::LeftButton, {}, QPoint(20, 10));
  QTest::mouseRelease(entry, Qt::LeftButton, {}, QPoint(20, 10));
  EXPECT_EQ(panel.Selected(), std::string("p"));
  panel.setFocus();
  QTest::keyClick(&panel, Qt::Key_Return);
  EXPECT_EQ(owner.connects.back(), "p");
  QTest::keyClick(&panel, Qt::Key_Delete);
  EXPECT_FALSE(vault.Find("p"));
  // The selection survives renders: the new entry of a selected host is drawn selected.
  panel.Select("a");
  panel.Render();
  EXPECT_EQ(panel.Selected(), std::string("a"));
}

TEST_F(PanelTest, GroupMenuHandsEveryHostToConnectMany) {
  std::vector<Host> hosts;
  for (int i = 0; i < 20; ++i) hosts.push_back(Make("h" + std::to_string(i), "Host " + std::to_string(i), "lab"));
  hosts.push_back(Make("solo", "Solo", "one"));
  Fill(hosts);
  VaultPanel panel(&owner, &vault);
  std::unique_ptr<QMenu> menu(panel.GroupMenu("lab"));
  QAction* all = nullptr;
  for (auto* a : menu->actions())
    if (a->objectName() == "vaultConnectAll") all = a;
  ASSERT_TRUE(all);
  EXPECT_EQ(all->text().toStdString(), Lang::TrFormat("{0}대 모두 연결", 16));
  all->trigger();
  ASSERT_EQ(owner.many.size(), 1u);
  EXPECT_EQ(owner.many[0].size(), 20u);  // the window keeps the first 16
  std::unique_ptr<QMenu> single(panel.GroupMenu("one"));
  for (auto* a : single->actions()) EXPECT_NE(a->objectName(), "vaultConnectAll");
}

// The host menu of a remote desktop host that is one of the account's PCs offers the way it is
// reached; other hosts, and a host reached through another saved host, do not.
TEST_F(PanelTest, TheHostMenuOffersTheConnectionWayOfALinkedPcOnly) {
  Host pc = Make("pc", "Desk"), plain = Make("plain", "Plain"), ssh = Make("ssh", "Shell"), through = Make("through", "Through");
  ssh.Protocol = Hosts::Protocol::SSH;
  through.SourceHostId = "plain";
  Fill({pc, plain, ssh, through});
  owner.linkedPcs = {"pc", "ssh", "through"};
  VaultPanel panel(&owner, &vault);
  panel.resize(320, 600);
  panel.show();
  const auto menuTexts = [&](const Host& h) {
    QStringList texts;
    QTimer::singleShot(0, [&] {
      if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        for (auto* a : menu->actions()) {
          texts << a->text();
          if (a->text().endsWith("Route: " + QString::fromStdString(h.Name))) a->trigger();
        }
        menu->close();
      }
    });
    panel.HostMenu(h, &panel, false);
    QApplication::processEvents();
    QApplication::processEvents();
    return texts;
  };
  EXPECT_TRUE(menuTexts(pc).filter("Route: Desk").size() == 1) << menuTexts(pc).join(" | ").toStdString();
  EXPECT_EQ(owner.wayAsks, std::vector<std::string>{"pc"});
  for (const Host& h : {plain, ssh, through}) EXPECT_TRUE(menuTexts(h).filter("Route:").isEmpty()) << h.Id;
  EXPECT_EQ(owner.wayAsks.size(), 1u);
}

TEST_F(PanelTest, EmptyStatesAndFilters) {
  VaultPanel empty(&owner, &vault);
  EXPECT_TRUE(empty.ShownIds().empty());
  EXPECT_FALSE(empty.findChild<QPushButton*>("vaultClearFilters"));

  Host a = Make("a", "Alpha", "g");
  a.Tags = {"web"};
  Fill({a, Make("b", "Beta")});
  VaultPanel panel(&owner, &vault);
  panel.Filter().group = "g";
  panel.Search()->setText("nothing-like-this");
  QApplication::processEvents();
  EXPECT_TRUE(panel.ShownIds().empty());
  auto* clear = panel.findChild<QPushButton*>("vaultClearFilters");
  ASSERT_TRUE(clear);
  clear->click();
  EXPECT_EQ(panel.ShownIds().size(), 2u);
  // Deleting the last host of the filtered group drops the filter at the next render.
  panel.Filter().group = "g";
  panel.Render();
  EXPECT_EQ(panel.ShownIds(), (std::vector<std::string>{"a"}));
  vault.Remove("a");
  panel.Render();
  EXPECT_FALSE(panel.Filter().group);
  EXPECT_EQ(panel.ShownIds(), (std::vector<std::string>{"b"}));
}

TEST_F(PanelTest, QuickOpenKeysAndCover) {
  Host a = Make("a", "Alpha"), b = Make("b", "Alpine"), c = Make("c", "Beta");
  Fill({a, b, c});
  owner.cover = true;
  EXPECT_EQ(QuickOpen::Make(&owner, vault), nullptr);
  EXPECT_EQ(owner.fronts, 1);
  owner.cover = false;
  std::unique_ptr<Modal> palette(QuickOpen::Make(&owner, vault));
  ASSERT_TRUE(palette);
  auto* box = palette->findChild<QLineEdit*>("quickSearch");
  QTest::keyClicks(box, "alp");
  QTest::keyClick(box, Qt::Key_Down);
  QTest::keyClick(box, Qt::Key_Down);  // the last row stays selected
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(owner.connects, (std::vector<std::string>{"b"}));
  EXPECT_EQ(palette->Result(), std::optional<bool>(true));

  std::unique_ptr<Modal> again(QuickOpen::Make(&owner, vault));
  box = again->findChild<QLineEdit*>("quickSearch");
  QTest::keyClick(box, Qt::Key_Down);
  QTest::keyClicks(box, "a");  // typing puts the selection back on the first row
  QTest::keyClick(box, Qt::Key_Up);
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_EQ(owner.connects.back(), "a");
  std::unique_ptr<Modal> none(QuickOpen::Make(&owner, vault));
  box = none->findChild<QLineEdit*>("quickSearch");
  QTest::keyClicks(box, "10.9.9.9");
  QTest::keyClick(box, Qt::Key_Return);  // an address that is not saved opens nothing
  EXPECT_EQ(owner.connects.size(), 2u);
}

TEST_F(PanelTest, MultiConnectSelectionSurvivesFilters) {
  Host a = Make("a", "Alpha", "x"), b = Make("b", "Beta", "y"), c = Make("c", "Gamma", "x");
  c.Tags = {"t"};
  Host via = Make("v", "Via", "x");
  via.SourceHostId = "a";  // not eligible
  Fill({a, b, c, via});
  std::shared_ptr<MultiConnect::State> state;
  std::unique_ptr<Modal> dialog(MultiConnect::Make(&owner, vault, std::string("x"), &state));
  EXPECT_EQ(state->Visible(""), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(state->Visible("#"), (std::vector<std::string>{"c"}));
  auto* connect = dialog->findChild<QPushButton*>("multiConnect");
  EXPECT_FALSE(connect->isEnabled());
  dialog->findChild<QPushButton*>("multiSelectAll")->click();
  EXPECT_EQ(state->selected.size(), 2u);
  EXPECT_TRUE(connect->isEnabled());
  state->filterKey = MultiConnect::AllGroups;
  state->SelectAll("beta");  // only the visible one changes
  EXPECT_EQ(state->selected.size(), 3u);
  state->SelectAll("beta");
  EXPECT_EQ(state->selected.size(), 2u);
  state->filterKey = "y";
  connect->click();  // hosts filtered out but selected go too, in vault order
  ASSERT_EQ(owner.many.size(), 1u);
  EXPECT_EQ(owner.many[0], (std::vector<std::string>{"a", "c"}));

  std::shared_ptr<MultiConnect::State> odd;
  std::unique_ptr<Modal> missing(MultiConnect::Make(&owner, vault, std::string("no-such"), &odd));
  EXPECT_TRUE(odd->Visible("").empty());
}

// The person in front of the backup's dialogs: the file dialog gets the next file, a password
// prompt the next password, a message is read and closed; an empty answer cancels.
class BackupAnswers : public QObject {
 public:
  BackupAnswers(std::vector<QString> files, std::vector<QString> passwords)
      : files_(std::move(files)), passwords_(std::move(passwords)) {
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, [this] { Answer(); });
    timer_.start();
  }
  std::vector<QString> messages;

 private:
  void Answer() {
    QWidget* modal = QApplication::activeModalWidget();
    // Each dialog is answered once; it may stay a moment while it fades out.
    if (!modal || !modal->isVisible() || modal == answered_) return;
    answered_ = modal;
    if (auto* files = qobject_cast<QFileDialog*>(modal)) {
      QString next = files_.empty() ? QString() : files_.front();
      if (!files_.empty()) files_.erase(files_.begin());
      if (next.isEmpty()) return files->reject();
      // selectFile leaves the name field alone once the field has the focus, which it takes
      // as the dialog is activated: the name is typed into the field itself.
      files->selectFile(next);
      if (auto* name = files->findChild<QLineEdit*>("fileNameEdit")) name->setText(next);
      return static_cast<QDialog*>(files)->accept();
    }
    auto* dialog = qobject_cast<QDialog*>(modal);
    if (!dialog) return;
    if (auto* input = dialog->findChild<QLineEdit*>()) {
      QString next = passwords_.empty() ? QString() : passwords_.front();
      if (!passwords_.empty()) passwords_.erase(passwords_.begin());
      if (next.isEmpty()) return dialog->reject();
      EXPECT_EQ(input->echoMode(), QLineEdit::Password);
      input->setText(next);
    } else {
      QStringList texts;
      for (auto* label : dialog->findChildren<QLabel*>()) texts << label->text();
      messages.push_back(texts.join("\n"));
    }
    for (auto* button : dialog->findChildren<QPushButton*>())
      if (button->text() == Tr("확인")) return button->click();
  }
  QTimer timer_;
  QPointer<QWidget> answered_;
  std::vector<QString> files_, passwords_;
};

// The view menu's backup: every saved computer with its password and every port-forward rule
// go into one file under a password; read back, they replace what the file's hosts became and
// come back where they were removed. A wrong password or another file takes nothing over.
// In the camp design the title hangs on a wooden sign; where the column is too narrow for the
// sign and the fire beside it, the fire gives way instead of lying on the sign.
TEST_F(PanelTest, TheCampSignsFireNeverLiesOnTheWrappedSign) {
  VaultAccount account;
  account.signedIn = [] { return false; };
  Host pinned = Make("p", "Pinned one");
  pinned.Favourite = true;
  pinned.Tags = {"media"};
  Host shell = Make("b", "Lab two", "lab");
  shell.Os = Hosts::HostOs::LINUX;
  Fill({pinned, Make("a", "Lab one", "lab"), shell});
  Look::Set(Designs::DesignTable::Camp, Look::Dark);
  for (int width : {240, 420}) {
    VaultPanel panel(&owner, &vault, account);
    panel.resize(width, 640);
    panel.show();
    QApplication::processEvents();
    QApplication::processEvents();
    QWidget* heading = panel.findChild<QWidget*>("designHeading");
    ASSERT_NE(heading, nullptr);
    std::vector<QRect> pieces;
    for (QWidget* c : heading->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      if (c->isVisible()) pieces.push_back(c->geometry().intersected(heading->rect()));
    ASSERT_GE(pieces.size(), 2u) << width;
    for (size_t i = 1; i < pieces.size(); ++i) EXPECT_FALSE(pieces[i].intersects(pieces[0])) << width << ": mark " << i;
    if (width == 420) {
      // The sections' headers are camp signs with their title and count.
      auto signs = panel.findChildren<QWidget*>("vaultSectionSign");
      ASSERT_EQ(signs.size(), 2u) << "the pinned section and the group";
      QStringList texts;
      for (auto* t : signs[1]->findChildren<QLabel*>()) texts << t->text();
      EXPECT_TRUE(texts.contains("lab")) << texts.join("|").toStdString();
      EXPECT_TRUE(texts.contains("2")) << texts.join("|").toStdString();
      // The filter chips are camp arrows too, the chosen one marked.
      EXPECT_EQ(panel.findChildren<QWidget*>("vaultCampChipSelected").size(), 2u) << "every system and every tag";
      EXPECT_GE(panel.findChildren<QWidget*>("vaultCampChip").size(), 2u);
      // The two flat buttons are log ends carrying their glyph, and still open what they open.
      for (const char* name : {"vaultMulti", "vaultView"}) {
        auto* log = panel.findChild<QPushButton*>(name);
        ASSERT_NE(log, nullptr) << name;
        EXPECT_EQ(log->size(), QSize(32, 32)) << name;
        EXPECT_TRUE(log->text().isEmpty()) << name;
      }
      panel.findChild<QPushButton*>("vaultView")->click();
      QApplication::processEvents();
      QMenu* menu = nullptr;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) menu = m;
      ASSERT_NE(menu, nullptr) << "the view menu";
      menu->close();
      // Each entry is decorated with its ring of stones in place of the card square.
      EXPECT_EQ(panel.findChildren<QWidget*>("vaultReachBadge").size(), 3u);
      EXPECT_EQ(panel.findChildren<QWidget*>("HostCardArt").size(), 0u);
      std::filesystem::create_directories("shots");
      panel.grab().save("shots/vault-camp-sections.png");
    }
  }
  Look::Set(Look::DefaultDesign, Look::Dark);
}

// In the metro design a line runs along the entries, in the colour of the first entry built
// after start; panels built later keep that colour.
TEST_F(PanelTest, TheMetroLineRunsAlongTheEntriesInTheFirstEntrysColour) {
  VaultAccount account;
  account.signedIn = [] { return false; };
  Host red = Make("a", "Alpha"), blue = Make("b", "Beta");
  red.Colour = 1;
  blue.Colour = 3;
  Fill({red, blue});
  Look::Set(Designs::DesignTable::Metro, Look::Dark);
  const QColor first = HostLook::Accent(red, Designs::DesignTable::Metro, Look::Dark).Color();
  ASSERT_NE(first, HostLook::Accent(blue, Designs::DesignTable::Metro, Look::Dark).Color());
  {
    VaultPanel panel(&owner, &vault, account);
    panel.resize(420, 640);
    panel.show();
    QApplication::processEvents();
    auto stops = panel.findChildren<QWidget*>("vaultMetroStop");
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(MetroArt::LineColour(), first);
    // The bar, 6 wide centred 18 from each detailed entry's left, joins the next one's.
    const QImage shot = panel.grab().toImage();
    for (QWidget* stop : stops) {
      const QPoint at = stop->mapTo(&panel, QPoint(18, stop->height() / 2));
      EXPECT_EQ(shot.pixelColor(at * shot.devicePixelRatio()).rgb(), first.rgb());
    }
    std::filesystem::create_directories("shots");
    shot.save("shots/vault-metro-line.png");
  }
  Fill({blue, red});
  VaultPanel later(&owner, &vault, account);
  later.show();
  QApplication::processEvents();
  EXPECT_EQ(MetroArt::LineColour(), first);
  EXPECT_EQ(later.findChildren<QWidget*>("vaultMetroStop").size(), 2u);
  Look::Set(Look::DefaultDesign, Look::Dark);
  VaultPanel plain(&owner, &vault, account);
  EXPECT_TRUE(plain.findChildren<QWidget*>("vaultMetroStop").empty());
}

// The two colour designs with a rail gradient draw the header as a banner on it: the heading in
// white on the colour and the search box inside the banner; back in another design the plain
// header and the search box's own look return.
TEST_F(PanelTest, TheRailGradientDesignsDrawTheHeaderAsABanner) {
  // The designs' table lives above the panel: a source that knows the two designs.
  struct TwoDesigns : DesignSource {
    bool Known(const std::string& d) override {
      return d == Designs::DesignTable::RailA || d == Designs::DesignTable::RailB || d == Look::DefaultDesign;
    }
    bool InSeason(const std::string&) override { return true; }
    std::map<std::string, std::string> Palette(const std::string&, const std::string&) override { return {}; }
    double Roundness(const std::string&) override { return 1; }
  };
  Look::SetDesignSource(std::make_shared<TwoDesigns>());
  VaultAccount account;
  account.signedIn = [] { return false; };
  VaultPanel panel(&owner, &vault, account);
  panel.resize(320, 640);
  panel.show();
  auto* search = panel.findChild<QLineEdit*>("vaultSearch");
  ASSERT_NE(search, nullptr);
  const QString plainStyle = search->styleSheet();
  for (const char* design : {Designs::DesignTable::RailA, Designs::DesignTable::RailB, Look::DefaultDesign}) {
    SCOPED_TRACE(design);
    const bool banner = std::string(design) != Look::DefaultDesign;
    Look::Set(design, Look::Light);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the old header
    QWidget* bannerBox = panel.findChild<QWidget*>("vaultBanner");
    ASSERT_EQ(bannerBox != nullptr, banner) << Look::CurrentDesign();
    QLabel* text = Designs::DesignHeading::TextOf(banner ? bannerBox : &panel);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->palette().color(QPalette::WindowText) == QColor(Qt::white), banner);
    EXPECT_EQ(search->parentWidget() == bannerBox, banner);
    if (!banner) {
      EXPECT_EQ(search->styleSheet(), plainStyle);
      continue;
    }
    const QImage shot = panel.grab().toImage();
    std::filesystem::create_directories("shots");
    shot.save(QString("shots/vault-banner-%1.png").arg(design));
    // The gradient's colour at the banner's left edge, below the heading.
    const QPoint at = bannerBox->mapTo(&panel, QPoint(6, bannerBox->height() / 2));
    const QColor edge = shot.pixelColor(at);
    EXPECT_GT(edge.saturation(), 80) << "the gradient";
  }
  Look::SetDesignSource(nullptr);
}

// The dialogs run on real time: their motions follow the clock.
struct BackupTest : ::testing::Test, Tests::WithKitApp {
  void Fill(std::vector<Host> hosts) {
    vault.Update([&](std::vector<Host>) { return hosts; });
    QApplication::processEvents();
  }
  Hosts::Vault vault;
};

TEST_F(BackupTest, TheViewMenusBackupSavesTheComputersWithTheirSecretsAndReadsThemBack) {
  const std::filesystem::path folder = Tests::MakeTempDir("backup");
  Host office = Make("office", "Office"), shell = Make("shell", "Shell");
  office.Password = "desk secret";
  shell.PrivateKey = "-----BEGIN KEY-----";
  Fill({office, shell});
  Hosts::ForwardStore forwards;
  for (const auto& rule : forwards.All()) forwards.Remove(rule.Id);
  Hosts::PortForward rule;
  rule.HostId = "shell";
  rule.LocalPort = 8080;
  rule.RemoteHost = "db";
  rule.RemotePort = 5432;
  forwards.Put(rule);
  struct Owner : RecordingOwner {
    Hosts::ForwardStore* store = nullptr;
    Hosts::ForwardStore* Forwards() override { return store; }
  } backupOwner;
  backupOwner.store = &forwards;
  VaultPanel panel(&backupOwner, &vault);
  panel.resize(320, 600);
  panel.show();
  // Runs a view menu item with the answers given; the message said at its end.
  const auto run = [&](const char* item, std::vector<QString> files, std::vector<QString> passwords) {
    BackupAnswers answers(std::move(files), std::move(passwords));
    QTimer::singleShot(0, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_TRUE(menu);
      QAction* found = nullptr;
      for (auto* a : menu->actions())
        if (a->objectName() == item) found = a;
      menu->close();
      ASSERT_TRUE(found) << item;
      found->trigger();
    });
    auto* view = panel.findChild<QToolButton*>("vaultView");
    if (!view) {
      ADD_FAILURE() << "no view menu button";
      return QString();
    }
    view->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !answers.messages.empty(); }, 60000));
    return answers.messages.empty() ? QString() : answers.messages.back();
  };
  const QString file = QString::fromStdString((folder / "computers.krbk").string());

  // The two passwords differ: nothing is written.
  run("vaultBackupExport", {}, {"correct horse", "correct hose"});
  EXPECT_EQ(VaultBackupFlow::LastMessage().toStdString(), Lang::Tr("두 암호가 다릅니다."));
  EXPECT_FALSE(std::filesystem::exists(folder / "computers.krbk"));

  run("vaultBackupExport", {file}, {"correct horse", "correct horse"});
  ASSERT_TRUE(std::filesystem::exists(folder / "computers.krbk")) << VaultBackupFlow::LastMessage().toStdString();
  const std::string bytes = Tests::ReadFile(folder / "computers.krbk");
  EXPECT_EQ(bytes.substr(0, 4), "KRBK");
  EXPECT_EQ(bytes.find("desk secret"), std::string::npos) << "the secrets are sealed in the file";

  // After the backup: one host renamed, the other removed with the rule.
  office.Name = "Renamed";
  office.Password = "changed";
  vault.Update([&](std::vector<Host>) { return std::vector<Host>{office}; });
  forwards.Remove(rule.Id);

  run("vaultBackupImport", {file}, {"correct hors"});
  EXPECT_EQ(VaultBackupFlow::LastMessage().toStdString(), Lang::Tr("암호가 맞지 않거나 파일이 손상되었습니다."));
  EXPECT_EQ(vault.Hosts().size(), 1u) << "a wrong password takes nothing over";

  Tests::WriteFile(folder / "other.krbk", "KRBX" + bytes.substr(4));
  run("vaultBackupImport", {QString::fromStdString((folder / "other.krbk").string())}, {"correct horse"});
  EXPECT_EQ(VaultBackupFlow::LastMessage().toStdString(), Lang::Tr("이 파일은 저장된 컴퓨터 백업이 아닙니다."));

  run("vaultBackupImport", {file}, {"correct horse"});
  auto back = vault.Hosts();
  ASSERT_EQ(back.size(), 2u) << VaultBackupFlow::LastMessage().toStdString();
  auto office2 = vault.Find("office"), shell2 = vault.Find("shell");
  ASSERT_TRUE(office2 && shell2);
  EXPECT_EQ(office2->Name, "Office");
  EXPECT_EQ(office2->Password, "desk secret");
  EXPECT_EQ(shell2->PrivateKey, "-----BEGIN KEY-----");
  ASSERT_EQ(forwards.All().size(), 1u);
  EXPECT_EQ(forwards.All()[0].Id, rule.Id);
  EXPECT_EQ(forwards.All()[0].RemotePort, 5432);
}

TEST_F(PanelTest, SavedBundlesTellTheOwnerSoTheAccountSyncs) {
  const std::vector<Bundle> bundles{{"Work", {"a", "c"}}};
  MultiConnect::SaveBundles(&owner, bundles);
  EXPECT_EQ(MultiConnect::LoadBundles(), bundles);
  EXPECT_EQ(owner.bundleSaves, 1);
}

TEST_F(PanelTest, RailOrdersAndSkipsUnchangedSweeps) {
  Host a = Make("a", "Zed", ""), b = Make("b", "Bee", "g"), p = Make("p", "Pinned", "z");
  p.Favourite = true;
  Fill({b, a, p});
  VaultPanel panel(&owner, &vault);
  VaultRail rail(&owner, &vault, &panel);
  EXPECT_EQ(rail.ShownIds(), (std::vector<std::string>{"p", "a", "b"}));
  int before = rail.Refreshes();
  rail.ReachCheck();
  rail.ReachCheck();
  EXPECT_EQ(rail.Refreshes(), before + 1);  // the first check records the states; the second changes nothing
  rail.findChild<QToolButton*>("railExpand")->click();
  EXPECT_EQ(owner.modes, (std::vector<std::string>{VaultRail::PanelMode}));
}

}  // namespace
}  // namespace Pylonar::UI
