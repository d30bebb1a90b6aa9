// One-time-code links (`otpauth://`), the migration payload and bare secrets: every entry
// that comes out gives codes, so it has a secret that decodes, a known hash, 6 to 8 digits
// and a period of 10 to 120 s; a typed link or bare secret also has the 16 Base32 letters the
// readers ask for (a migration payload carries the exporting app's raw key of any length);
// the payload reader never reads past its bytes.
#include "fuzz/fuzz_check.h"
#include "main/codes/otp_import.h"
#include "main/codes/otp_text.h"

using namespace Pylonar;
using namespace Pylonar::Codes;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = Fuzz::Text(data, size);
  const bool migration = OtpText::StartsWithNoCase(OtpText::Trim(text), OtpImport::MigrationPrefix);
  for (const auto& e : OtpImport::Parse(text)) {
    FUZZ_CHECK(!Totp::Decode(e.Secret).empty());
    if (!migration) FUZZ_CHECK(Totp::IsValidSecret(e.Secret));
    FUZZ_CHECK(e.Secret == Totp::Normalize(e.Secret));
    FUZZ_CHECK(e.Algorithm == OtpEntry::Sha1 || e.Algorithm == OtpEntry::Sha256 || e.Algorithm == OtpEntry::Sha512);
    FUZZ_CHECK(e.Digits >= 6 && e.Digits <= 8);
    FUZZ_CHECK(e.Period >= 10 && e.Period <= 120);
    FUZZ_CHECK(Totp::Code(e, 0).size() == static_cast<size_t>(e.Digits));
  }
  // The payload reader on raw bytes: every length it reports lies inside the input.
  for (const auto& f : OtpImport::ProtoFields(text)) {
    if (auto* s = std::get_if<std::string>(&f.Value)) FUZZ_CHECK(s->size() <= size);
  }
  return 0;
}
