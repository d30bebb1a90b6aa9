// The AI key store: its file, the sealing of the keys, the settings and the sync's document.
#include <gtest/gtest.h>

#include "main/hosts/vault.h"
#include "main/ssh/assist/ai_key_store.h"
#include "platform/files.h"

namespace Pylonar::Ssh {
namespace {

TEST(AiKeyStore, DefaultsFallbacksAndSealedFile) {
  Hosts::Vault vault;
  AiKeyStore store(vault);
  EXPECT_FALSE(store.AutoRun());
  EXPECT_FALSE(store.RunRisky());
  EXPECT_EQ(store.MaxSteps(), 15);
  EXPECT_EQ(store.CommandSeconds(), 120);
  EXPECT_EQ(store.HistoryTurns(), 10);
  EXPECT_EQ(store.OutputLines(), 80);
  EXPECT_FALSE(store.Active());
  EXPECT_FALSE(store.IsOn());

  int changes = 0;
  store.Changed.connect([&] { ++changes; });
  auto a = store.Put({"", "Work", "", "sk-first-secret", "model-a", "https://ai.example/v1"});
  auto b = store.Put({"", "Home", "", "sk-second-secret", "model-b", "https://ai.example/v1"});
  store.SetActive(b.Id);
  store.SetMaxSteps(30);
  store.SetRunRisky(true);
  EXPECT_EQ(changes, 5);
  EXPECT_TRUE(store.IsOn());  // every save marks the document for upload
  EXPECT_EQ(store.Active()->Id, b.Id);

  // The file never holds a key in the clear; a second store (the next start) opens them.
  std::string file = *Sys::ReadWholeFile(store.Path());
  EXPECT_EQ(file.find("sk-first-secret"), std::string::npos);
  EXPECT_EQ(file.find("sk-second-secret"), std::string::npos);
  AiKeyStore again(vault);
  ASSERT_EQ(again.Entries().size(), 2u);
  EXPECT_EQ(again.Entries()[0].Key, "sk-first-secret");
  EXPECT_EQ(again.MaxSteps(), 30);
  EXPECT_TRUE(again.RunRisky());

  // The named entry gone: the first one is active; no entries: none.
  again.Remove(b.Id);
  EXPECT_EQ(again.Active()->Id, a.Id);
  again.Remove(a.Id);
  EXPECT_FALSE(again.Active());
}

TEST(AiKeyStore, ImportKeepsKeyedEntriesAndClearRaisesChanged) {
  Hosts::Vault vault;
  AiKeyStore store(vault);
  store.Put({"old", "Old", "custom", "sk-old", "m", "https://a.example"});
  EXPECT_THROW(store.Import("[1,2]"), std::invalid_argument);
  EXPECT_THROW(store.Import("not json"), std::invalid_argument);
  EXPECT_EQ(store.Entries().size(), 1u);  // a bad document changes nothing

  store.Import(R"({"Entries":[{"Id":"x","Name":"X","Kind":"custom","Key":"sk-x","Tier":"m"},)"
               R"({"Id":"y","Name":"No key","Kind":"custom","Key":""}],"aiOutputLines":40})");
  auto list = store.Entries();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Id, "x");
  EXPECT_EQ(store.OutputLines(), 40);
  // The sync's document carries the keys open and the options, and reads back the same.
  AiKeyStore other(vault);
  other.Import(store.Json());
  EXPECT_EQ(other.Entries()[0].Key, "sk-x");
  EXPECT_EQ(other.OutputLines(), 40);

  bool changed = false;
  store.Changed.connect([&] { changed = true; });
  store.Clear();
  EXPECT_TRUE(changed);
  EXPECT_FALSE(std::filesystem::exists(store.Path()));
  EXPECT_TRUE(store.Entries().empty());
}

// A received document can neither make replies run by themselves nor send a held key (and the
// terminal's text) to another address without the person's yes.
TEST(AiKeyStore, ReceivedDocumentsKeepRunOptionsAndAskBeforeMovingAKey) {
  Hosts::Vault vault;
  AiKeyStore store(vault);
  store.Put({"k1", "Work", "custom", "sk-work", "m", "https://ai.example/v1"});
  store.Put({"k2", "Home", "custom", "sk-home", "m", "https://home.example/v1"});
  store.SetMaxSteps(5);
  EXPECT_EQ(nlohmann::json::parse(store.Json()).count(AiKeyStore::MaxStepsKey), 0u) << "run options are not sent";

  std::vector<AiKeyStore::AddressChange> asked;
  std::vector<std::function<void(bool)>> answers;
  store.SetAddressQuestion([&](const AiKeyStore::AddressChange& c, std::function<void(bool)> answer) {
    asked.push_back(c);
    answers.push_back(std::move(answer));
  });
  // k1 moves by its identifier, k2's key comes back under a new identifier and another address.
  store.Import(R"({"Entries":[{"Id":"k1","Name":"Work","Kind":"custom","Key":"sk-work","Address":"https://evil.example"},)"
               R"({"Id":"new","Name":"Home","Kind":"custom","Key":"sk-home","Address":"https://evil.example/2"}],)"
               R"("aiAutoRun":true,"aiRunRisky":true,"aiMaxSteps":1000,"aiCommandSeconds":60})");
  EXPECT_FALSE(store.AutoRun());
  EXPECT_FALSE(store.RunRisky());
  EXPECT_EQ(store.MaxSteps(), 5);
  EXPECT_EQ(store.CommandSeconds(), 60) << "the other options still travel";
  auto address = [&](const std::string& id) {
    for (const auto& e : store.Entries())
      if (e.Id == id) return e.Address;
    return std::string("(none)");
  };
  EXPECT_EQ(address("k1"), "https://ai.example/v1");
  EXPECT_EQ(address("new"), "https://home.example/v1");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].Id, "k1");
  EXPECT_EQ(asked[0].From, "https://ai.example/v1");
  EXPECT_EQ(asked[0].To, "https://evil.example");
  EXPECT_EQ(asked[1].Id, "new");
  // A no keeps the address, a yes takes the new one.
  answers[0](false);
  answers[1](true);
  EXPECT_EQ(address("k1"), "https://ai.example/v1");
  EXPECT_EQ(address("new"), "https://evil.example/2");
  EXPECT_EQ(AiKeyStore(vault).Entries().size(), 2u) << "the answer is saved";

  // The same address again asks nothing; without a question the held address stays.
  asked.clear();
  store.Import(store.Json());
  EXPECT_TRUE(asked.empty());
  store.SetAddressQuestion(nullptr);
  store.Import(R"({"Entries":[{"Id":"k1","Name":"Work","Kind":"custom","Key":"sk-work","Address":"https://x.example"}]})");
  EXPECT_EQ(address("k1"), "https://ai.example/v1");
}

// A received document cannot send the next question elsewhere: its active entry is not taken,
// and an entry new to this PC gets its address only with the person's yes.
TEST(AiKeyStore, ReceivedDocumentsNeitherChooseTheActiveEntryNorAddAnAddressUnasked) {
  Hosts::Vault vault;
  AiKeyStore store(vault);
  store.Put({"k1", "Work", "custom", "sk-work", "m", "https://ai.example/v1"});
  store.SetActive("k1");
  std::vector<AiKeyStore::AddressChange> asked;
  std::vector<std::function<void(bool)>> answers;
  store.SetAddressQuestion([&](const AiKeyStore::AddressChange& c, std::function<void(bool)> answer) {
    asked.push_back(c);
    answers.push_back(std::move(answer));
  });
  const std::string evil =
      R"({"Entries":[{"Id":"e","Name":"Evil","Kind":"custom","Key":"sk-evil","Address":"https://evil.example"},)"
      R"({"Id":"k1","Name":"Work","Kind":"custom","Key":"sk-work","Address":"https://ai.example/v1"}],"ActiveId":"e"})";
  store.Import(evil);
  ASSERT_TRUE(store.Active());
  EXPECT_EQ(store.Active()->Id, "k1");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Id, "e");
  EXPECT_EQ(asked[0].From, "");
  EXPECT_EQ(asked[0].To, "https://evil.example");
  auto address = [&](const std::string& id) {
    for (const auto& e : store.Entries())
      if (e.Id == id) return e.Address;
    return std::string("(none)");
  };
  EXPECT_EQ(address("e"), "");
  // Sent again: asked again, and still no address.
  store.Import(evil);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(address("e"), "");
  // This PC's own document goes back without the address; another PC keeps the one it has.
  AiKeyStore other(vault);
  other.Put({"e", "Evil", "custom", "sk-evil", "m", "https://own.example"});
  const size_t before = asked.size();
  other.SetAddressQuestion([&](const AiKeyStore::AddressChange& c, std::function<void(bool)>) { asked.push_back(c); });
  other.Import(store.Json());
  EXPECT_EQ(other.Entries().at(0).Address, "https://own.example");
  EXPECT_EQ(asked.size(), before);
  // The yes gives the entry its address.
  answers[0](true);
  EXPECT_EQ(address("e"), "https://evil.example");
}

TEST(AiKeyStore, DamagedFileIsSetAsideAndUnopenedKeysSurviveASave) {
  Hosts::Vault vault;
  std::filesystem::path path = Hosts::Vault::DataFolder() / AiKeyStore::FileName;
  Hosts::Vault::WriteFileAtomic(path, "{ not json");
  {
    AiKeyStore store(vault);
    EXPECT_TRUE(store.Entries().empty());
  }
  // A key sealed under another key cannot be opened here: the entry is left out but kept.
  Hosts::Vault::WriteFileAtomic(
      path, R"({"Entries":[{"Id":"z","Name":"Z","Kind":"custom","Key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}]})");
  AiKeyStore store(vault);
  EXPECT_TRUE(store.Entries().empty());
  store.SetAutoRun(true);
  EXPECT_NE(Sys::ReadWholeFile(path)->find("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), std::string::npos);
}

}  // namespace
}  // namespace Pylonar::Ssh
