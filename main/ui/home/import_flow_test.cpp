// The import flow: each importer's fixture lands in the saved hosts; a bad file adds nothing
// and says why; export writes the chosen file without secrets.
#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <set>

#include "main/hosts/vault.h"
#include "main/ui/home/import_flow.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/whole_text_test_support.h"
#include "platform/files.h"

namespace Pylonar::UI {
namespace {

namespace fs = std::filesystem;
using Source = ImportFlow::Source;

fs::path Fixture(const char* name) { return fs::path(PYLONAR_IMPORT_TESTDATA) / name; }

struct ImportFlowTest : Tests::WithKitApp, ::testing::Test {
  Hosts::Vault vault;
};

TEST_F(ImportFlowTest, TheChooserOffersEverySource) {
  std::set<Source> kinds;
  for (const auto& s : ImportFlow::Sources()) {
    kinds.insert(s.Kind);
    EXPECT_FALSE(s.Title.empty());
  }
  EXPECT_EQ(kinds.size(), 7u);
}

// The chooser's subtitle says passwords are not imported: at the chooser's width it wraps
// and is whole in every language.
TEST_F(ImportFlowTest, TheChoosersSubtitleIsWholeInEveryLanguage) {
  for (const auto& [code, text] : Tests::EveryLanguage("다른 프로그램에 저장된 연결을 가져옵니다. 암호는 가져오지 않습니다.")) {
    Modal m(nullptr, QString::fromStdString(Base::Lang::Tr("컴퓨터 가져오기")), text, QString(QChar(0x21E9)), std::nullopt,
            ImportFlow::Width);
    m.show();
    QApplication::processEvents();
    const TextBlock* subtitle = nullptr;
    for (auto* t : m.findChildren<TextBlock*>())
      if (t->FullText() == text) subtitle = t;
    ASSERT_NE(subtitle, nullptr) << code;
    EXPECT_TRUE(Tests::ShownWhole(subtitle, &m)) << code;
  }
}

TEST_F(ImportFlowTest, EachFormatLandsInTheSavedHosts) {
  // The terminal client's session folder under the test's home.
  fs::path sessions = fs::path(std::getenv("HOME")) / ".putty" / "sessions";
  fs::create_directories(sessions);
  Sys::WriteWholeFileSynced(sessions / "lab%20box", "HostName=kim@lab.example\nPortNumber=2200\nProtocol=ssh\n");

  struct Case {
    Source source;
    std::optional<fs::path> file;
  } cases[] = {
      {Source::RdpFile, Fixture("office.utf8.rdp")},
      {Source::RdpFile, Fixture("office.utf16le.rdp")},
      {Source::ConnectionListA, Fixture("connections-a.xml")},
      {Source::ConnectionListB, Fixture("document-b.rtsx")},
      {Source::ConnectionListC, Fixture("export-c.rdm")},
      {Source::TerminalSessions, std::nullopt},
      {Source::TerminalSessionsReg, Fixture("terminal-sessions.reg")},
      {Source::RdpHistory, Fixture("rdp-history.reg")},
  };
  for (const auto& c : cases) {
    auto expected = ImportFlow::Read(c.source, c.file);
    ASSERT_FALSE(expected.Hosts.empty()) << (c.file ? c.file->string() : "sessions folder");
    size_t before = vault.Hosts().size();
    size_t added = ImportFlow::Run(nullptr, vault, c.source, c.file);
    EXPECT_GT(added, 0u) << (c.file ? c.file->string() : "sessions folder") << ": "
                         << ImportFlow::LastMessage().toStdString();
    EXPECT_EQ(vault.Hosts().size(), before + added);
    // The hosts the importer read are now saved, by address.
    auto saved = vault.Hosts();
    for (const auto& h : expected.Hosts) {
      bool found = std::any_of(saved.begin(), saved.end(), [&](const Hosts::Host& s) { return s.Address == h.Address; });
      EXPECT_TRUE(found) << h.Address;
    }
  }
  // The saved list survives a new vault (a restart).
  Hosts::Vault again;
  EXPECT_EQ(again.Hosts().size(), vault.Hosts().size());
}

TEST_F(ImportFlowTest, ABadFileAddsNothingAndSaysWhy) {
  for (const char* bad : {"malformed-a.xml", "billion-laughs.xml", "external-entity.rtsx", "connections-a-encrypted.xml"}) {
    EXPECT_EQ(ImportFlow::Run(nullptr, vault, Source::ConnectionListA, Fixture(bad)), 0u) << bad;
    EXPECT_FALSE(ImportFlow::LastMessage().isEmpty()) << bad;
  }
  EXPECT_EQ(ImportFlow::Run(nullptr, vault, Source::RdpFile, Fixture("missing.rdp")), 0u);
  EXPECT_TRUE(vault.Hosts().empty());
}

TEST_F(ImportFlowTest, ExportWritesTheChosenFileWithoutSecrets) {
  Hosts::Host h;
  h.Name = "Office";
  h.Address = "10.0.0.5";
  h.Password = "TopSecret!";
  h.PrivateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nKEYBYTES\n";
  vault.Put(h);
  fs::path out = fs::path(std::getenv("HOME")) / "out" / "hosts.json";
  ImportFlow::ExportTo(vault.Hosts(), out);
  std::string text = Sys::ReadWholeFile(out).value_or("");
  auto json = nlohmann::json::parse(text);
  ASSERT_TRUE(json.is_array());
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0]["address"], "10.0.0.5");
  EXPECT_EQ(text.find("TopSecret"), std::string::npos);
  EXPECT_EQ(text.find("KEYBYTES"), std::string::npos);
  // No temporary file is left beside it.
  size_t files = 0;
  for (auto& e : fs::directory_iterator(out.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  // A folder cannot be written over: the export fails and says so.
  EXPECT_ANY_THROW(ImportFlow::ExportTo(vault.Hosts(), out.parent_path()));
}

}  // namespace
}  // namespace Pylonar::UI
