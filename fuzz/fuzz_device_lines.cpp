// The companion host's line reader, as it reads a device before the device is admitted: any
// bytes, cut into reads of any size, under a small or the real line limit. The lines read are
// exactly the stream's lines (a leading byte-order mark and a carriage return before each line
// feed dropped); a line over the limit ends the reading at that line, and no line held is ever
// longer than the limit.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "main/serve/listener/device_session.h"
#include "main/serve/listener/line_reader.h"

using namespace Pylonar;
using Companion::ByteStream;

namespace {

// The fuzzer's bytes in reads whose sizes the input chooses.
class ScriptedStream final : public ByteStream {
 public:
  ScriptedStream(std::string data, std::vector<size_t> cuts) : data_(std::move(data)), cuts_(std::move(cuts)) {}
  size_t Read(uint8_t* into, size_t n) override {
    if (at_ >= data_.size()) return 0;
    size_t k = cuts_.empty() ? n : cuts_[reads_++ % cuts_.size()];
    k = std::min({k, n, data_.size() - at_});
    std::copy_n(data_.data() + at_, k, reinterpret_cast<char*>(into));
    at_ += k;
    return k;
  }
  void Write(const uint8_t*, size_t) override {}
  void Close() override {}

 private:
  std::string data_;
  std::vector<size_t> cuts_;
  size_t at_ = 0, reads_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::Reader in{data, size};
  const uint8_t mode = in.Byte();
  const size_t limit = mode & 0x80 ? Companion::CompanionHost::Link::LimitBeforeAuth : 1 + (mode & 0x3F);
  std::vector<size_t> cuts;
  for (int i = in.Byte() % 5; i > 0; --i) cuts.push_back(1 + in.Byte() % 64);
  const std::string bytes(reinterpret_cast<const char*>(in.p), in.n);

  // What the stream holds, line by line. The mark's bytes are held until they are known to be
  // the mark, so a limit under three refuses a stream that starts with one.
  const bool mark = bytes.rfind("\xEF\xBB\xBF", 0) == 0;
  std::string rest = mark ? bytes.substr(3) : bytes;
  std::vector<std::string> expected;
  bool tooLong = mark && limit < 3;
  while (!rest.empty() && !tooLong) {
    const size_t nl = rest.find('\n');
    std::string line = rest.substr(0, nl);
    rest = nl == std::string::npos ? std::string() : rest.substr(nl + 1);
    if (line.size() > limit) {
      tooLong = true;
      break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    expected.push_back(line);
  }

  ScriptedStream stream(bytes, cuts);
  Companion::LineReader reader(stream);
  std::vector<std::string> got;
  bool refused = false;
  try {
    while (auto line = reader.Next(limit)) {
      FUZZ_CHECK(line->size() <= limit);
      FUZZ_CHECK(line->find('\n') == std::string::npos);
      got.push_back(*line);
    }
  } catch (const std::length_error&) {
    refused = true;
  }
  FUZZ_CHECK(refused == tooLong);
  FUZZ_CHECK(got == expected);
  return 0;
}
