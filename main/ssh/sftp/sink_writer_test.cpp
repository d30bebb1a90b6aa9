#include "main/ssh/sftp/sink_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace Pylonar::Sftp {
namespace {

// More than the writer holds at once goes through it in order and whole; what is still waiting
// when the reading side stops with an error reaches the sink too.
TEST(SinkWriter, HandsEveryByteOnInOrder) {
  std::string got, sent;
  {
    SinkWriter writer([&](const char* d, size_t n) { got.append(d, n); });
    for (int i = 0; sent.size() < 3 * SinkWriter::Limit; ++i) {
      const std::string piece(32768 + i % 7, static_cast<char>('a' + i % 26));
      writer.Put(piece.data(), piece.size());
      sent += piece;
    }
    writer.Finish();
  }
  EXPECT_TRUE(got == sent);
  got.clear();
  {
    SinkWriter writer([&](const char* d, size_t n) { got.append(d, n); });
    writer.Put("abc", 3);
    writer.Put("de", 2);
  }  // left without Finish, as an error leaves it
  EXPECT_EQ(got, "abcde");
}

// Small pieces reach the sink gathered into blocks, each piece whole: a download's answers
// cost the disk one write a block. A piece larger than a block goes alone.
TEST(SinkWriter, GathersPiecesIntoBlocks) {
  std::vector<size_t> calls;
  std::string got, sent;
  {
    SinkWriter writer([&](const char* d, size_t n) {
      calls.push_back(n);
      got.append(d, n);
    });
    const size_t piece = SinkWriter::BlockBytes / 8;
    for (int i = 0; i < 16; ++i) {
      const std::string bytes(piece, static_cast<char>('a' + i));
      writer.Put(bytes.data(), bytes.size());
      sent += bytes;
    }
    const std::string large(SinkWriter::BlockBytes + 1, 'L');
    writer.Put(large.data(), large.size());
    writer.Put("tail", 4);
    sent += large + "tail";
    writer.Finish();
  }
  EXPECT_EQ(calls, (std::vector<size_t>{SinkWriter::BlockBytes, SinkWriter::BlockBytes, SinkWriter::BlockBytes + 1, 4}));
  EXPECT_TRUE(got == sent);
}

// A sink that fails gets nothing more, and its error comes out of the next Put and of Finish.
TEST(SinkWriter, ASinkThatFailsStopsTheBytes) {
  int calls = 0;
  SinkWriter writer([&](const char*, size_t) {
    if (++calls == 2) throw std::runtime_error("disk full");
  });
  const std::string block(SinkWriter::BlockBytes, 'x');  // each its own call of the sink
  writer.Put(block.data(), block.size());
  writer.Put(block.data(), block.size());
  try {
    writer.Put(block.data(), block.size());  // dropped, or refused when the failure came first
  } catch (const std::runtime_error&) {
  }
  try {
    writer.Finish();
    ADD_FAILURE() << "Finish did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "disk full");
  }
  EXPECT_THROW(writer.Put("d", 1), std::runtime_error);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace Pylonar::Sftp
