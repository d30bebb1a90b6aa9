#include "main/ssh/term_codec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Pylonar::Ssh {

namespace {

const iconv_t NoCodec = reinterpret_cast<iconv_t>(-1);

// The length of the UTF-8 character that starts with `lead` (1 for a stray byte).
size_t Utf8Unit(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Converts `input` with `cd`; each unit iconv refuses becomes `bad` (a unit is one byte, or one
// UTF-8 character when the input is UTF-8). With `rest`, an unfinished character at the end is
// handed back there instead of being replaced.
std::string Convert(iconv_t cd, std::string_view input, std::string_view bad, bool utf8In, std::string* rest) {
  std::string out(input.size() * 3 + 16, '\0');
  char* src = const_cast<char*>(input.data());
  size_t left = input.size();
  size_t done = 0;
  while (left > 0) {
    char* dst = out.data() + done;
    size_t room = out.size() - done;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    done = static_cast<size_t>(dst - out.data());
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (errno == EINVAL && rest && left <= TermCodec::MaxPending) {
      rest->assign(src, left);
      break;
    }
    size_t unit = std::min(utf8In ? Utf8Unit(static_cast<unsigned char>(*src)) : size_t(1), left);
    src += unit;
    left -= unit;
    if (out.size() < done + bad.size() + 16) out.resize(done + bad.size() + 16 + out.size());
    std::memcpy(out.data() + done, bad.data(), bad.size());
    done += bad.size();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  out.resize(done);
  return out;
}

}  // namespace

std::unique_ptr<TermCodec> TermCodec::Open(const std::string& name) {
  iconv_t in = iconv_open("UTF-8", name.c_str());
  if (in == NoCodec) return nullptr;
  iconv_t out = iconv_open(name.c_str(), "UTF-8");
  if (out == NoCodec) {
    iconv_close(in);
    return nullptr;
  }
  return std::unique_ptr<TermCodec>(new TermCodec(in, out));
}

TermCodec::~TermCodec() {
  iconv_close(in_);
  iconv_close(out_);
}

std::string TermCodec::Decode(std::string_view bytes) {
  std::lock_guard<std::mutex> g(mu_);
  std::string input = std::move(pending_);
  pending_.clear();
  input.append(bytes);
  return Convert(in_, input, Replacement, false, &pending_);
}

std::string TermCodec::Encode(std::string_view utf8) {
  std::lock_guard<std::mutex> g(mu_);
  return Convert(out_, utf8, std::string_view(&Unencodable, 1), true, nullptr);
}

}  // namespace Pylonar::Ssh
