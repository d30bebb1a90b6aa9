// The client against servers that break the protocol (testdata/hostile_sftp.cpp, run by a
// real sshd as the test user's forced command): answers no one asked for, answers sent twice,
// empty, short, long and reordered pieces of a file, a failed read in the middle of a batch,
// and packets of bad lengths.
#include <gtest/gtest.h>

#include "main/ssh/sftp/testdata/long_file.h"
#include "main/ssh/sftp/testdata/sftp_fixture.h"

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
// one too short for its id, a piece of data longer than what its packet holds after its length,
// or one byte more data than asked ends the session before anything of it is used, on a fresh
// client's first read as well as in a download. A name longer than its packet or an answer of
// the wrong type fails that call only.
TEST(SftpClient, PacketsOfBadLengthsAndAnswersOfTheWrongShape) {
  enum Call { Realpath, Download, Range };
  struct Case {
    std::string mode;
    Call call;
    bool ends;  // the session
  };
  const Case cases[] = {
      {"pad 263168", Realpath, false}, {"pad 263169", Realpath, true}, {"nolength", Realpath, true},
      {"stub 3", Realpath, true},      {"stub 4", Realpath, true},
      {"more", Download, true},        {"more", Range, true},          {"cutdata", Download, true},
      {"cutdata", Range, true},        {"other", Download, false},     {"other", Range, false},
      {"cutname", Realpath, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + (c.call == Download ? " download" : c.call == Range ? " range" : ""));
    SshServer server;
    std::string why;
    if (!StartHostile(server, c.mode, &why)) GTEST_SKIP() << why;
    auto client = Tests::OpenClient(server);
    if (c.mode.starts_with("pad")) {
      if (c.ends) EXPECT_THROW(client->RealPath("/fine"), Ssh::SshError);
      else EXPECT_EQ(client->RealPath("/fine"), "/fine");
    } else if (c.call == Download) {
      std::string got;
      EXPECT_THROW(client->Download("/long.bin", [&](const char* d, size_t n) { got.append(d, n); }), Ssh::SshError);
      EXPECT_TRUE(got.empty());
    } else if (c.call == Range) {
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

// What is read from an answer fits what is left of it after what was read before, not only the
// answer as a whole.
TEST(SftpClient, TheReaderTakesNothingPastWhatIsLeft) {
  auto u32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  struct Case {
    std::string name;
    std::string bytes;  // a number, then a string
    bool taken;
  };
  const Case cases[] = {
      {"a string to the end", u32(7) + u32(3) + "abc", true},
      {"a string one byte past the end", u32(7) + u32(4) + "abc", false},
      {"a string as long as the whole answer", u32(7) + u32(11) + "abc", false},
      {"a length cut after three bytes", u32(7) + u32(0).substr(0, 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wire::Reader r(c.bytes);
    EXPECT_EQ(r.U32(), 7u);
    if (c.taken) {
      EXPECT_EQ(r.String(), "abc");
      EXPECT_TRUE(r.AtEnd());
    } else {
      EXPECT_THROW(r.String(), Ssh::SshError);
    }
  }
}

}  // namespace
}  // namespace Pylonar::Sftp
