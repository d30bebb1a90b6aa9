// An SFTP version 3 server on standard input and output that breaks the protocol on purpose,
// for the client's tests (sshd runs it as the forced command of the test user). The first
// argument names the fault:
//   unasked  before each answer, eight 256 KiB DATA packets with ids no one asked for
//   twice    every answer sent twice
//   empty    every READ answered with zero bytes of data; after 2000 of them, the end of file
//   failread a READ at offset 0 fails; the others of its batch are answered with data
//   loop     every folder holds a file "f" and a folder "loop" (itself again), 400 levels down
//   short    every READ answered with at most 1000 bytes of the long file (below)
//   reverse  READs that arrive together answered in reverse order, in full, from the long file
//   more     every READ answered with one byte more than asked, from the long file
//   other    every READ answered with attributes instead of data
//   pad N    every REALPATH answered by a packet of length N (the name, then padding)
//   nolength every REALPATH answered by a packet of length 0
//   stub N   every REALPATH answered by a packet whose length says N bytes, then its type and id
//   cutdata  every READ answered with DATA whose length is what was asked, holding one byte
//   cutname  a REALPATH of a path holding "cut" answered with a name longer than its packet
//   endless  every READ answered in full, at any offset, with "data" repeated (the size is 4)
// Every path it is asked about exists: a folder, or a file holding "data" when its name has a
// dot (the long file's size in the modes that read it). In the modes that read the long file (long_file.h), a READ at its end or beyond is
// answered with the end of file.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "main/ssh/sftp/testdata/long_file.h"

namespace {

enum : uint8_t {
  Init = 1,
  Version = 2,
  Open = 3,
  Close = 4,
  Read = 5,
  LStat = 7,
  FStat = 8,
  OpenDir = 11,
  ReadDir = 12,
  RealPath = 16,
  Stat = 17,
  StatusReply = 101,
  HandleReply = 102,
  DataReply = 103,
  NameReply = 104,
  AttrsReply = 105,
};

constexpr uint32_t Ok = 0, Eof = 1, Failure = 4, OpUnsupported = 8;
constexpr int LoopDepth = 400;
using Pylonar::Sftp::Tests::LongFile;
using Pylonar::Sftp::Tests::LongFileSize;

void U32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

void Str(std::string& out, const std::string& s) {
  U32(out, static_cast<uint32_t>(s.size()));
  out += s;
}

uint32_t GetU32(const std::string& s, size_t& at) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && at < s.size(); ++i) v = (v << 8) | static_cast<uint8_t>(s[at++]);
  return v;
}

std::string GetStr(const std::string& s, size_t& at) {
  uint32_t n = GetU32(s, at);
  std::string out = s.substr(at, n);
  at += n;
  return out;
}

// Attributes with a size and a mode.
std::string Attrs(bool folder, uint64_t fileSize = 4) {
  std::string a;
  U32(a, 0x1 | 0x4);
  U32(a, static_cast<uint32_t>(fileSize >> 32));
  U32(a, folder ? 4096 : static_cast<uint32_t>(fileSize));
  U32(a, folder ? 040755 : 0100644);
  return a;
}

bool ReadAll(void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t k = ::read(0, p, n);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

void SendBytes(const std::string& packet) {
  for (size_t done = 0; done < packet.size();) {
    ssize_t k = ::write(1, packet.data() + done, packet.size() - done);
    if (k <= 0) _exit(0);
    done += static_cast<size_t>(k);
  }
}

void Send(uint8_t type, uint32_t id, const std::string& body) {
  std::string packet;
  U32(packet, static_cast<uint32_t>(body.size() + 5));
  packet.push_back(static_cast<char>(type));
  U32(packet, id);
  packet += body;
  SendBytes(packet);
}

// Whether more of the client's input is already waiting.
bool InputWaiting() {
  pollfd p{0, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

std::string Status(uint32_t code) {
  std::string b;
  U32(b, code);
  Str(b, "");
  Str(b, "");
  return b;
}

int Depth(const std::string& path) {
  int n = 0;
  for (size_t at = path.find("/loop"); at != std::string::npos; at = path.find("/loop", at + 1)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const uint32_t padTo = argc > 2 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 0;
  const bool longFile = mode == "short" || mode == "reverse" || mode == "more";
  std::vector<std::tuple<uint8_t, uint32_t, std::string>> held;  // reverse: READ answers not sent yet
  int emptyReads = 0;
  int handles = 0;
  std::string listed;  // the handles whose listing was sent
  for (;;) {
    unsigned char head[4];
    if (!ReadAll(head, 4)) return 0;
    uint32_t len = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
    std::string packet(len, '\0');
    if (len == 0 || !ReadAll(packet.data(), len)) return 0;
    const auto type = static_cast<uint8_t>(packet[0]);
    if (type == Init) {
      std::string b;
      U32(b, 3);
      std::string p;
      U32(p, static_cast<uint32_t>(b.size() + 1));
      p.push_back(static_cast<char>(Version));
      p += b;
      if (::write(1, p.data(), p.size()) != static_cast<ssize_t>(p.size())) return 0;
      continue;
    }
    size_t at = 1;
    const uint32_t id = GetU32(packet, at);
    uint8_t answerType = StatusReply;
    std::string answer;
    switch (type) {
      case Open:
      case OpenDir: {
        // The handle is the path and a number after a NUL.
        answerType = HandleReply;
        Str(answer, GetStr(packet, at) + std::string(1, '\0') + std::to_string(++handles));
        break;
      }
      case ReadDir: {
        const std::string handle = GetStr(packet, at);
        const std::string path = handle.substr(0, handle.find('\0'));
        if (listed.find("\n" + handle + "\n") != std::string::npos) {
          answer = Status(Eof);
          break;
        }
        listed += "\n" + handle + "\n";
        answerType = NameReply;
        const bool deeper = mode == "loop" && Depth(path) < LoopDepth;
        U32(answer, deeper ? 2 : 1);
        Str(answer, "f");
        Str(answer, "f");
        answer += Attrs(false);
        if (deeper) {
          Str(answer, "loop");
          Str(answer, "loop");
          answer += Attrs(true);
        }
        break;
      }
      case Read: {
        GetStr(packet, at);  // the handle
        const uint64_t high = GetU32(packet, at);
        const uint64_t offset = (high << 32) | GetU32(packet, at);
        const uint32_t asked = GetU32(packet, at);
        answerType = DataReply;
        if (longFile) {
          const uint32_t length = mode == "short" ? std::min<uint32_t>(asked, 1000) : mode == "more" ? asked + 1 : asked;
          if (offset >= LongFileSize) {
            answerType = StatusReply;
            answer = Status(Eof);
          } else {
            Str(answer, LongFile(offset, length));
          }
        } else if (mode == "cutdata") {
          U32(answer, asked);
          answer += 'd';
        } else if (mode == "other") {
          answerType = AttrsReply;
          answer = Attrs(false);
        } else if (mode == "failread" && offset == 0) {
          answerType = StatusReply;
          answer = Status(Failure);
        } else if (mode == "endless") {
          std::string bytes;
          for (uint64_t k = offset; k < offset + asked; ++k) bytes.push_back("data"[k % 4]);
          Str(answer, bytes);
        } else if (mode == "empty") {
          if (++emptyReads > 2000) {
            answerType = StatusReply;
            answer = Status(Eof);
          } else {
            Str(answer, "");
          }
        } else {
          Str(answer, "data");
        }
        break;
      }
      case LStat:
      case Stat:
      case FStat: {
        const std::string path = GetStr(packet, at);
        answerType = AttrsReply;
        answer = Attrs(path.find(".") == std::string::npos, longFile ? LongFileSize : 4);
        break;
      }
      case RealPath: {
        const std::string path = GetStr(packet, at);
        if (mode == "nolength" || mode == "stub") {
          std::string stub;
          U32(stub, mode == "stub" ? padTo : 0);
          // The id follows whole, so that what the length leaves out is still on the wire.
          if (mode == "stub") {
            stub += static_cast<char>(NameReply);
            U32(stub, id);
          }
          SendBytes(stub);
          continue;
        }
        answerType = NameReply;
        U32(answer, 1);
        if (mode == "cutname" && path.find("cut") != std::string::npos) {
          U32(answer, 1000);  // a name of 1000 bytes, of which the packet holds the path
          answer += path;
          break;
        }
        Str(answer, path);
        Str(answer, "");
        answer += Attrs(true);
        if (mode == "pad" && padTo > answer.size() + 5) answer.append(padTo - answer.size() - 5, '\0');
        break;
      }
      case Close: answer = Status(Ok); break;
      default: answer = Status(OpUnsupported); break;
    }
    if (mode == "unasked") {
      std::string flood;
      Str(flood, std::string(256 * 1024 - 16, 'x'));
      for (uint32_t k = 0; k < 8; ++k) Send(DataReply, 0x70000000u + id * 8 + k, flood);
    }
    if (mode == "reverse") {
      // Answers to the READs that came in one go leave last first, once no more input waits.
      if (type == Read) held.emplace_back(answerType, id, answer);
      else Send(answerType, id, answer);
      if (!InputWaiting() || type != Read) {
        for (auto it = held.rbegin(); it != held.rend(); ++it) Send(std::get<0>(*it), std::get<1>(*it), std::get<2>(*it));
        held.clear();
      }
      continue;
    }
    Send(answerType, id, answer);
    if (mode == "twice") Send(answerType, id, answer);
  }
}
