/*
 * Next takes one byte at a time from buf_ and refills it from the stream only once pos_ has
 * reached its end, so bytes read past a line feed wait there for the next call.
 */
#include "main/serve/listener/line_reader.h"

#include <stdexcept>

namespace Pylonar::Companion {

namespace {
constexpr const char* ByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t MarkSize = 3;
}  // namespace

std::optional<std::string> LineReader::Next(size_t limit) {
  std::string line;
  for (;;) {
    if (pos_ >= buf_.size()) {
      buf_.resize(BufferSize);
      const size_t n = stream_.Read(reinterpret_cast<uint8_t*>(buf_.data()), buf_.size());
      buf_.resize(n);
      pos_ = 0;
      if (n == 0) {
        startChecked_ = true;
        if (line.empty()) return std::nullopt;
        break;
      }
    }
    const char c = buf_[pos_++];
    if (c == '\n') {
      startChecked_ = true;
      break;
    }
    // Bytes, whatever they encode: the limit bounds the memory a line takes.
    if (line.size() >= limit) throw std::length_error("line too long");
    line += c;
    // Looks once, when the stream's first line reaches three bytes. Clearing the line also keeps
    // the mark from counting towards `limit`.
    if (!startChecked_ && line.size() == MarkSize) {
      startChecked_ = true;
      if (line == ByteOrderMark) line.clear();
    }
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace Pylonar::Companion
