// The client against servers that break the protocol (testdata/hostile_sftp.cpp, run by a
// real sshd as the test user's forced command): answers no one asked for, answers sent twice,
// empty, short, long and reordered pieces of a file, a failed read in the middle of a batch,
// and packets of bad lengths.
#include <gtest/gtest.h>

#include "main/sftp/testdata/long_file.h"
#include "main/sftp/testdata/sftp_fixture.h"

namespace Pylonar::Sftp {
namespace {

using Tests::SshServer;

bool StartHostile(SshServer& server, const std::string& mode, std::string* why) {
  return server.Start(why, std::string("ForceCommand ") + PYLONAR_HOSTILE_SFTP + " " + mode);
}

TEST(SftpClient, AnAnswerToNoRequestInFlightEndsTheSession) {
  for (const char* mode : {"unasked", "twice"}) {
    SshServer server;
    std::string why;
    if (!StartHostile(server, mode, &why)) GTEST_SKIP() << why;
    auto client = Tests::OpenClient(server);
    // "twice": the first answer is taken; its copy arrives while the second request waits.
    EXPECT_THROW(
        {
          client->Stat("/a");
          client->Stat("/b");
        },
        Ssh::SshError)
        << mode;
    EXPECT_FALSE(client->IsConnected()) << mode;
    EXPECT_THROW(client->Stat("/c"), Ssh::SshError) << mode;
  }
}

TEST(SftpClient, AnEmptyPieceOfAFileEndsTheRead) {
  SshServer server;
  std::string why;
  if (!StartHostile(server, "empty", &why)) GTEST_SKIP() << why;
  auto client = Tests::OpenClient(server);
  std::string got;
  EXPECT_THROW(client->Download("/f.txt", [&](const char* d, size_t n) { got.append(d, n); }), Ssh::SshError);
  EXPECT_TRUE(got.empty());
  EXPECT_FALSE(client->IsConnected());
}

TEST(SftpClient, TheLateAnswersOfAFailedReadAreDropped) {
  SshServer server;
  std::string why;
  if (!StartHostile(server, "failread", &why)) GTEST_SKIP() << why;
  auto client = Tests::OpenClient(server);
  EXPECT_THROW(client->ReadRange("/f.txt", 0, 4 * SftpClient::ChunkSize), SftpError);
  // The other reads of that batch are answered after the failure: the session goes on.
  EXPECT_TRUE(client->Stat("/d").IsDirectory());
  EXPECT_EQ(client->ReadRange("/f.txt", 10, 4), "data");
  EXPECT_TRUE(client->IsConnected());
}

// A download ends at the size the server gave for the file: a server that goes on answering
// past it is an error, and nothing past the size reaches the sink.
TEST(SftpClient, ADownloadEndsAtTheAnnouncedSize) {
  SshServer server;
  std::string why;
  if (!StartHostile(server, "endless", &why)) GTEST_SKIP() << why;
  auto client = Tests::OpenClient(server);
  std::string got;
  EXPECT_THROW(client->Download("/f.txt", [&](const char* d, size_t n) { got.append(d, n); }), SftpError);
  EXPECT_EQ(got, "data");
  // The file's error ends the download, not the session.
  EXPECT_EQ(client->ReadRange("/f.txt", 0, 4), "data");
}

// Pieces shorter than asked, and answers in another order than the requests: every byte lands
// at its own offset, whole files and ranges alike.
TEST(SftpClient, ShortAndReorderedPiecesMakeTheFileAsItIs) {
  for (const char* mode : {"short", "reverse"}) {
    SCOPED_TRACE(mode);
    SshServer server;
    std::string why;
    if (!StartHostile(server, mode, &why)) GTEST_SKIP() << why;
    auto client = Tests::OpenClient(server);
    std::string got;
    client->Download("/long.bin", [&](const char* d, size_t n) { got.append(d, n); });
    EXPECT_EQ(got.size(), Tests::LongFileSize);
    EXPECT_TRUE(got == Tests::LongFile(0, Tests::LongFileSize));
    const uint32_t count = 3 * SftpClient::ChunkSize + 17;
    EXPECT_TRUE(client->ReadRange("/long.bin", 12345, count) == Tests::LongFile(12345, count));
    EXPECT_TRUE(client->ReadRange("/long.bin", Tests::LongFileSize - 10, 100) == Tests::LongFile(Tests::LongFileSize - 10, 10));
    EXPECT_TRUE(client->IsConnected());
  }
}

// The largest packet taken is 256 KiB + 1024 bytes; anything longer, a packet of length 0 or
// one too short for its id, or more data than asked ends the session before anything of it is
// used. A name longer than its packet or an answer of the wrong type fails that call only.
TEST(SftpClient, PacketsOfBadLengthsAndAnswersOfTheWrongShape) {
  struct Case {
    std::string mode;
    bool ends;  // the session
  };
  const Case cases[] = {
      {"pad 263168", false}, {"pad 263169", true}, {"nolength", true}, {"stub", true},
      {"more", true},        {"other", false},     {"cutname", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    SshServer server;
    std::string why;
    if (!StartHostile(server, c.mode, &why)) GTEST_SKIP() << why;
    auto client = Tests::OpenClient(server);
    if (c.mode.starts_with("pad")) {
      if (c.ends) EXPECT_THROW(client->RealPath("/fine"), Ssh::SshError);
      else EXPECT_EQ(client->RealPath("/fine"), "/fine");
    } else if (c.mode == "more" || c.mode == "other") {
      std::string got;
      EXPECT_THROW(client->Download("/long.bin", [&](const char* d, size_t n) { got.append(d, n); }), Ssh::SshError);
      EXPECT_TRUE(got.empty());
      EXPECT_THROW(client->ReadRange("/long.bin", 0, 4), Ssh::SshError);
    } else if (c.mode == "cutname") {
      EXPECT_THROW(client->RealPath("/cut"), Ssh::SshError);
    } else {
      EXPECT_THROW(client->RealPath("/fine"), Ssh::SshError);
    }
    EXPECT_EQ(client->IsConnected(), !c.ends);
    if (!c.ends) {
      EXPECT_EQ(client->RealPath("/fine"), "/fine");
      EXPECT_TRUE(client->Stat("/d").IsDirectory());
    } else {
      EXPECT_THROW(client->Stat("/d"), Ssh::SshError);
    }
  }
}

}  // namespace
}  // namespace Pylonar::Sftp
