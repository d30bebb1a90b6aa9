// The text of a terminal whose server writes a character set other than UTF-8: its output
// decoded into UTF-8 as it arrives and typed text encoded back. A character whose bytes are split
// across two reads is held until its last byte comes, so it is shown whole.
#pragma once

#include <iconv.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace Pylonar::Ssh {

class TermCodec {
 public:
  // The longest character of the sets a terminal uses (GB18030 has four bytes); a longer
  // unfinished tail is not a character.
  static constexpr size_t MaxPending = 4;
  // Shown for bytes that are not a character of the set.
  static constexpr std::string_view Replacement = "\xEF\xBF\xBD";
  // Sent for typed characters the set does not have.
  static constexpr char Unencodable = '?';

  // A codec of the iconv encoding `name`; none when the system has no such encoding.
  static std::unique_ptr<TermCodec> Open(const std::string& name);
  ~TermCodec();
  TermCodec(const TermCodec&) = delete;
  TermCodec& operator=(const TermCodec&) = delete;

  // The UTF-8 text of the next bytes of output; the unfinished end of a character waits for
  // the next call. Safe from any thread.
  std::string Decode(std::string_view bytes);
  // The bytes of UTF-8 text in the set. Safe from any thread.
  std::string Encode(std::string_view utf8);

 private:
  TermCodec(iconv_t in, iconv_t out) : in_(in), out_(out) {}
  iconv_t in_, out_;
  std::mutex mu_;
  std::string pending_;  // under mu_
};

}  // namespace Pylonar::Ssh
