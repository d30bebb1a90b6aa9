// The client against servers that break the protocol (testdata/hostile_sftp.cpp, run by a
// real sshd as the test user's forced command): answers no one asked for, answers sent twice,
// empty pieces of a file, and a failed read in the middle of a batch.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace Pylonar::Sftp
