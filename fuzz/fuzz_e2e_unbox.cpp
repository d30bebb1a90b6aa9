// End-to-end boxes: bytes that are not a box made for this key never open (as raw bytes or as
// text), and a secret boxed to the key opens to the same bytes and to nothing else.
#include "fuzz/fuzz_check.h"
#include "main/base/sealing.h"
#include "main/cloud/account/e2e_crypto.h"

using namespace Pylonar;
using Cloud::E2eCrypto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto keys = E2eCrypto::NewKeyPair();
  const auto& [pub, priv] = keys;
  std::string_view input = Fuzz::Text(data, size);
  FUZZ_CHECK(!E2eCrypto::Unbox(Base::Sealing::Base64Encode(input), priv, pub, "a", "b"));
  FUZZ_CHECK(!E2eCrypto::Unbox(input, priv, pub, "a", "b"));
  // Input as the own key texts: refused, never a crash.
  FUZZ_CHECK(!E2eCrypto::Unbox(Base::Sealing::Base64Encode(input), Base::Sealing::Base64Encode(input), pub, "a", "b"));
  // The round trip costs two key agreements: one input in eight takes it.
  if (size == 0 || size > 256 || data[0] % 8 != 0) return 0;
  std::string box = E2eCrypto::Box(pub, input, "a", "b");
  FUZZ_CHECK(E2eCrypto::Unbox(box, priv, pub, "a", "b") == std::string(input));
  FUZZ_CHECK(!E2eCrypto::Unbox(box, priv, pub, "a", "c"));
  std::string bytes = *Base::Sealing::Base64Decode(box);
  bytes[data[0] % bytes.size()] ^= static_cast<char>(1 << (data[size - 1] % 8));
  FUZZ_CHECK(!E2eCrypto::Unbox(Base::Sealing::Base64Encode(bytes), priv, pub, "a", "b"));
  return 0;
}
