// Typed recovery codes: a code that parses is 20 bytes, and its printed, grouped form parses
// back to the same bytes; the printed form itself has 32 symbols of the alphabet.
#include "fuzz/fuzz_check.h"
#include "main/cloud/account/e2e_crypto.h"

using namespace Pylonar;
using Cloud::E2eCrypto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto code = E2eCrypto::ParseCode(Fuzz::Text(data, size));
  if (!code) return 0;
  FUZZ_CHECK(code->size() == E2eCrypto::CodeBytes);
  std::string plain = E2eCrypto::Base32(*code);
  FUZZ_CHECK(plain.size() == 32);
  FUZZ_CHECK(plain.find_first_not_of(E2eCrypto::Alphabet) == std::string::npos);
  FUZZ_CHECK(E2eCrypto::ParseCode(E2eCrypto::Grouped(*code)) == code);
  FUZZ_CHECK(E2eCrypto::ParseCode(plain) == code);
  return 0;
}
