// Reads and writes of a file against a stand-in server that answers short pieces, answers
// out of order and fails a request in the middle: the bytes still come out whole and in
// order, what came before a failure is kept, and the window of reads stays topped up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <string>

#include "main/ssh/sftp/sftp_client.h"

namespace Pylonar::Sftp {
namespace {

uint32_t Be32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}

// How the stand-in answers reads.
struct Behaviour {
  uint32_t piece = UINT32_MAX;       // at most this many bytes per answer
  bool reversed = false;             // the answers held so far go out last first
  uint64_t failAt = UINT64_MAX;      // a read or write over this byte fails
};

// An SFTP server over one file (which writes change); its answers are held until the client
// waits for them.
class StandIn final : public PacketStream {
 public:
  StandIn(std::string* file, Behaviour b, int* drained) : file_(*file), b_(b), drained_(drained) {}

  bool Write(const std::string& bytes) override {
    in_ += bytes;
    while (in_.size() >= 4 && in_.size() >= 4 + size_t(Be32(in_, 0))) {
      const uint32_t len = Be32(in_, 0);
      const auto type = static_cast<uint8_t>(in_[4]);
      const uint32_t id = type == 1 ? 0 : Be32(in_, 5);
      Answer(type, id, in_.substr(9, len - 5));
      in_.erase(0, 4 + size_t(len));
    }
    return true;
  }

  // At most one packet per read, so that what the client has not taken yet stays here.
  int Read(char* out, size_t n, int) override {
    if (out_.empty()) {
      if (held_.empty()) return -1;
      if (b_.reversed) std::reverse(held_.begin(), held_.end());
      out_.swap(held_);
    }
    const std::string& front = out_.front();
    const size_t k = std::min(n, front.size() - at_);
    std::memcpy(out, front.data() + at_, k);
    at_ += k;
    if (at_ == front.size()) {
      out_.pop_front();
      at_ = 0;
    }
    return int(k);
  }

  bool Alive() override { return true; }

 private:
  void Send(uint8_t type, uint32_t id, const std::string& body) {
    std::string p;
    Wire::PutU32(p, static_cast<uint32_t>(body.size() + (type == 2 ? 1 : 5)));
    p.push_back(static_cast<char>(type));
    if (type != 2) Wire::PutU32(p, id);
    held_.push_back(p + body);
  }
  void Status(uint32_t id, uint32_t code) {
    std::string b;
    Wire::PutU32(b, code);
    Wire::PutString(b, code == 0 ? "" : "it failed");
    Wire::PutString(b, "");
    Send(101, id, b);
  }
  void Answer(uint8_t type, uint32_t id, const std::string& body) {
    Wire::Reader r(body);
    switch (type) {
      case 1: {
        std::string v;
        Wire::PutU32(v, 3);
        Send(2, 0, v);
        break;
      }
      case 3: {  // open
        std::string h;
        Wire::PutString(h, "h");
        Send(102, id, h);
        break;
      }
      case 5: {  // read
        r.String();
        const uint64_t at = r.U64();
        const uint32_t want = r.U32();
        // A read asked for while the client holds no answer and none is on its way.
        if (drained_ && out_.empty() && held_.empty()) ++*drained_;
        if (at <= b_.failAt && b_.failAt < at + want) return Status(id, 4);
        if (at >= file_.size()) return Status(id, 1);
        std::string d;
        Wire::PutString(d, file_.substr(at, std::min<uint64_t>({want, b_.piece, file_.size() - at})));
        Send(103, id, d);
        break;
      }
      case 6: {  // write
        r.String();
        const uint64_t at = r.U64();
        const std::string data = r.String();
        if (at <= b_.failAt && b_.failAt < at + data.size()) return Status(id, 4);
        if (file_.size() < at + data.size()) file_.resize(at + data.size());
        file_.replace(at, data.size(), data);
        Status(id, 0);
        break;
      }
      case 8: {  // fstat of the one file
        std::string a;
        Wire::PutU32(a, 0x1);
        Wire::PutU64(a, file_.size());
        Send(105, id, a);
        break;
      }
      case 17: {  // stat
        std::string a;
        Wire::PutU32(a, 0x4);
        Wire::PutU32(a, 040755);
        Send(105, id, a);
        break;
      }
      default: Status(id, 0); break;
    }
  }

  std::string& file_;
  Behaviour b_;
  int* drained_;
  std::string in_;
  std::deque<std::string> held_;  // answers the client did not wait for yet
  std::deque<std::string> out_;   // answers it may read now
  size_t at_ = 0;                 // in out_.front()
};

std::string Noise(size_t n) {
  std::mt19937 gen(7);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

std::unique_ptr<SftpClient> Client(std::string* file, Behaviour b, int* drained = nullptr) {
  return std::make_unique<SftpClient>(std::make_unique<Ssh::SshClient>(Ssh::SshClient::Options{}),
                                      std::make_unique<StandIn>(file, b, drained));
}

TEST(SftpWindow, ShortAndReorderedAnswersGiveTheWholeFileInOrder) {
  const uint32_t chunk = SftpClient::ChunkSize;
  const std::string big = Noise(3 * SftpClient::Window * chunk + 12345);
  struct Case {
    const char* name;
    size_t size;
    Behaviour b;
  } cases[] = {
      {"in order", big.size(), {}},
      {"reversed", big.size(), {.reversed = true}},
      {"short pieces", big.size(), {.piece = 10000}},
      {"short and reversed", big.size(), {.piece = chunk / 2 + 1, .reversed = true}},
      {"one short piece", 100, {}},
      {"empty", 0, {.reversed = true}},
      {"a whole window", size_t(SftpClient::Window) * chunk, {}},
  };
  for (const Case& c : cases) {
    std::string file = big.substr(0, c.size);
    auto client = Client(&file, c.b);
    std::string got;
    uint64_t reported = 0;
    client->Download("/f", [&](const char* d, size_t n) { got.append(d, n); }, [&](uint64_t n) { reported = n; });
    EXPECT_EQ(got.size(), file.size()) << c.name;
    EXPECT_TRUE(got == file) << c.name;
    EXPECT_EQ(reported, file.size()) << c.name;
    // Ranges: inside the file, across its end, past it.
    EXPECT_TRUE(client->ReadRange("/f", 7, 70000) == file.substr(std::min<size_t>(7, file.size()), 70000)) << c.name;
    EXPECT_TRUE(client->ReadRange("/f", file.size() / 2, 5 * chunk) == file.substr(file.size() / 2, 5 * chunk))
        << c.name;
    EXPECT_TRUE(client->ReadRange("/f", file.size() + 10, 100).empty()) << c.name;
    // The same bytes written back, their answers in the same order.
    std::string written;
    auto writer = Client(&written, c.b);
    MemoryInStream in(file);
    uint64_t acked = 0;
    writer->Upload(in, "/g", true, std::nullopt, [&](uint64_t n) { acked = n; });
    EXPECT_TRUE(written == file) << c.name;
    EXPECT_EQ(acked, file.size()) << c.name;
    EXPECT_TRUE(client->IsConnected() && writer->IsConnected()) << c.name;
  }
}

TEST(SftpWindow, AFailedReadOrWriteKeepsWhatCameBefore) {
  std::string file = Noise(2 * SftpClient::Window * SftpClient::ChunkSize);
  const uint64_t failAt = 5 * SftpClient::ChunkSize + 17;
  for (bool reversed : {false, true}) {
    auto client = Client(&file, {.piece = 20000, .reversed = reversed, .failAt = failAt});
    std::string got;
    try {
      client->Download("/f", [&](const char* d, size_t n) { got.append(d, n); });
      ADD_FAILURE() << "the download went through";
    } catch (const SftpError& e) {
      EXPECT_EQ(e.Code(), Status::Failure);
      EXPECT_NE(std::string(e.what()).find("/f"), std::string::npos) << e.what();
    }
    // Everything before the failed piece, in order, and nothing after it.
    EXPECT_LE(got.size(), failAt);
    EXPECT_GT(got.size(), failAt - 20000 - SftpClient::ChunkSize);
    EXPECT_TRUE(got == file.substr(0, got.size()));
    // The reads still in flight are answered later and dropped; the session goes on.
    EXPECT_TRUE(client->Stat("/d").IsDirectory());
    EXPECT_EQ(client->ReadRange("/f", 3, 5), file.substr(3, 5));
  }
  // A failed write ends the upload with the server's word, and the session goes on.
  std::string written;
  auto writer = Client(&written, {.reversed = true, .failAt = failAt});
  MemoryInStream in(file);
  EXPECT_THROW(writer->Upload(in, "/g", true), SftpError);
  EXPECT_TRUE(writer->Stat("/d").IsDirectory());
}

TEST(SftpWindow, TheWindowIsToppedUpWhileAnswersCome) {
  // The stand-in hands over what it holds whenever the client waits, one packet per read; a
  // client that took a whole batch of answers before asking again would have nothing in
  // flight at the start of every batch.
  std::string file = Noise(8 * SftpClient::Window * SftpClient::ChunkSize);
  int drained = 0;
  auto client = Client(&file, {}, &drained);
  std::string got;
  client->Download("/f", [&](const char* d, size_t n) { got.append(d, n); });
  EXPECT_TRUE(got == file);
  // Only the first read starts from nothing in flight.
  EXPECT_EQ(drained, 1);
}

}  // namespace
}  // namespace Pylonar::Sftp
