// The Secure socket's request reader, fed what a client of the socket may send: a stream of
// opcodes and payloads. A request is taken only with its whole payload and counts within
// their limits; each taken request used exactly the bytes its table entry says; texts come
// out as valid UTF-8 and extra modes inside the allowed sides. Input events read from the
// payload write back to the same bytes and reach the display only as the kinds it knows.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "service/input_inject.h"
#include "service/secure_pipe.h"

using namespace Pylonar;
using namespace Pylonar::Service;

namespace {

// Where injected events would go: checks what reaches it.
class CheckingTarget final : public InputTarget {
 public:
  bool MoveAbsolute(int32_t, int32_t) override { return true; }
  bool MoveRelative(int32_t, int32_t) override { return true; }
  bool Button(int index, bool) override {
    FUZZ_CHECK(index >= 0 && index <= 2);
    return true;
  }
  bool Wheel(int32_t, bool) override { return true; }
  bool Key(uint16_t, bool, bool) override { return true; }
};

// The payload size of a request with a fixed payload; -1 for a counted one, -2 outside the table.
int FixedSize(uint8_t op) {
  switch (op) {
    case 'A': case 'B': case 'C': case 'D': case 'F': case 'L': case 'S': case 'W': case 'Z':
    case 'p': case 'r': case 'v': case 'w':
      return 0;
    case 'G': case 'V': return 6;
    case 'I': return static_cast<int>(InputEventBytes);
    case 'R': case 'u': return 2;
    case 'T': return 8;
    case 't': return 4;
    case 'K': case 'U': case 'X': case 'x': case 'P': case 'J': case 'M': return -1;
    default: return -2;
  }
}

// The bytes before a counted text: the flag of 'P', the port of 'J'.
size_t PrefixBytes(uint8_t op) { return op == 'P' ? 1 : op == 'J' ? 2 : 0; }

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CheckingTarget target;
  static SecureInput input(target, [](const char*, const char*, uint32_t) {});
  size_t pos = 0;
  auto read = [&](void* p, size_t n) {
    if (size - pos < n) {
      pos = size;  // a short read leaves nothing usable behind it
      return false;
    }
    std::memcpy(p, data + pos, n);
    pos += n;
    return true;
  };
  while (pos < size) {
    const uint8_t op = data[pos++];
    const size_t start = pos;
    const uint8_t* payload = data + start;
    const size_t left = size - start;
    SecureRequest r;
    const bool ok = ReadSecureRequest(op, read, r);
    const int fixed = FixedSize(op);
    if (fixed == -2) {
      FUZZ_CHECK(!ok);
      FUZZ_CHECK(pos == start);  // nothing read for an unknown opcode
      break;
    }
    if (!ok) {
      // Refused only for a short payload or a count above its limit.
      if (fixed >= 0) {
        FUZZ_CHECK(left < static_cast<size_t>(fixed));
      } else if (op == 'M') {
        FUZZ_CHECK(left < 1 || payload[0] > MaxExtraModes || left < 1 + 4u * payload[0]);
      } else {
        const size_t at = PrefixBytes(op);
        const uint16_t limit = op == 'X' || op == 'x' || op == 'J' ? MaxBusIdUnits : MaxAddressUnits;
        FUZZ_CHECK(left < at + 2 || U16(payload + at) > limit || left < at + 2 + 2u * U16(payload + at));
      }
      break;
    }
    FUZZ_CHECK(r.op == op);
    const size_t used = pos - start;
    if (fixed >= 0) {
      FUZZ_CHECK(used == static_cast<size_t>(fixed));
    } else if (op == 'M') {
      const uint8_t n = payload[0];
      FUZZ_CHECK(n <= MaxExtraModes);
      FUZZ_CHECK(used == 1 + 4u * n);
      FUZZ_CHECK(r.modes.size() <= n);
      for (auto [w, h] : r.modes) {
        FUZZ_CHECK(w >= MinModeSide && w <= MaxModeSide);
        FUZZ_CHECK(h >= MinModeSide && h <= MaxModeSide);
      }
    } else {
      const size_t at = PrefixBytes(op);
      const uint16_t units = U16(payload + at);
      FUZZ_CHECK(units <= (op == 'X' || op == 'x' || op == 'J' ? MaxBusIdUnits : MaxAddressUnits));
      FUZZ_CHECK(used == at + 2 + 2u * units);
      FUZZ_CHECK(Sys::IsValidUtf8(r.text));
      if (op == 'P') FUZZ_CHECK(r.flag == payload[0]);
      if (op == 'J') FUZZ_CHECK(std::memcmp(r.fixed, payload, 2) == 0);
    }
    if (op == 'I') {
      InputEvent e = InputEvent::Parse(r.fixed);
      uint8_t back[InputEventBytes];
      e.Write(back);
      FUZZ_CHECK(std::memcmp(back, r.fixed, InputEventBytes) == 0);
      input.Inject(e);
    }
  }
  return 0;
}
