// Lines of a device session's stream: bytes up to a line feed, read through a 1024-byte
// buffer. A byte-order mark at the very start of the stream is dropped, and a carriage return
// before the line feed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "main/serve/listener/byte_stream.h"

namespace Pylonar::Companion {

class LineReader {
 public:
  static constexpr size_t BufferSize = 1024;

  explicit LineReader(ByteStream& stream) : stream_(stream) {}

  // The next line without its line feed; none at the end of the stream. A line of more than
  // `limit` bytes (counted before the carriage return goes) throws std::length_error as soon
  // as its next byte arrives, so no more than `limit` bytes are ever held. What the stream
  // throws passes through.
  std::optional<std::string> Next(size_t limit);

 private:
  ByteStream& stream_;
  std::string buf_;
  size_t pos_ = 0;
  bool startChecked_ = false;
};

}  // namespace Pylonar::Companion
