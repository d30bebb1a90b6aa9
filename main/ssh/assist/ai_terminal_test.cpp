// The AI assistant's stored history: per host, sealed, bounded, and deleted as a whole.
#include <gtest/gtest.h>

#include "main/hosts/vault.h"
#include "main/ssh/assist/ai_terminal.h"
#include "platform/files.h"

namespace Pylonar::Ssh {
namespace {

TEST(AiTerminal, PerHostSealedBoundedAndCleared) {
  Hosts::Vault vault;
  AiTerminal history(vault);
  EXPECT_TRUE(history.Load("h1").empty());  // no file yet

  std::vector<AiMessage> one = {{"user", "why is /srv full?"}, {"assistant", "```\ndu -sh /srv/*\n```"}};
  history.Save("h1", one);
  history.Save("h2", {{"user", "uptime please"}});
  EXPECT_EQ(history.Load("h1"), one);
  EXPECT_EQ(history.Load("h2").size(), 1u);
  std::string file = *Sys::ReadWholeFile(AiTerminal::Path());
  EXPECT_EQ(file.find("/srv"), std::string::npos) << "the exchanges are in the clear";
  EXPECT_EQ(AiTerminal(vault).Load("h1"), one);  // the next start reads them

  // Only the last messages are kept; an empty list forgets the host, not the others.
  std::vector<AiMessage> many;
  for (size_t i = 0; i < AiTerminal::KeptMessages + 5; ++i) many.push_back({i % 2 ? "assistant" : "user", std::to_string(i)});
  history.Save("h1", many);
  auto kept = history.Load("h1");
  ASSERT_EQ(kept.size(), AiTerminal::KeptMessages);
  EXPECT_EQ(kept.back().Content, many.back().Content);
  history.Save("h1", {});
  EXPECT_TRUE(history.Load("h1").empty());
  EXPECT_EQ(history.Load("h2").size(), 1u);

  AiTerminal::ClearHistory();
  EXPECT_FALSE(std::filesystem::exists(AiTerminal::Path()));
  EXPECT_TRUE(history.Load("h2").empty());

  // A file that does not open reads as no history, and the next save replaces it.
  Sys::WriteWholeFileSynced(AiTerminal::Path(), "not sealed");
  EXPECT_TRUE(history.Load("h2").empty());
  history.Save("h2", {{"user", "again"}});
  EXPECT_EQ(history.Load("h2").size(), 1u);
}

}  // namespace
}  // namespace Pylonar::Ssh
