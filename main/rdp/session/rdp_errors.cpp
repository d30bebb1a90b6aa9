#include "main/rdp/session/rdp_errors.h"

#include <cctype>
#include <cstdio>

#include "main/base/lang.h"
#include "main/rdp/session/routes.h"
#include "platform/text.h"

namespace Pylonar::Rdp {

using Base::Lang;

namespace {
std::map<std::string, ReconnectSeries::Attempt>& Attempts() {
  static std::map<std::string, ReconnectSeries::Attempt> table;
  return table;
}

struct Row {
  int group;
  ErrorKind kind;
};

// The message of a group; groups 1, 13 and 22 have a second form for a session that was never up.
std::string Message(int group, bool wasConnected) {
  switch (group) {
    case 1: return wasConnected ? Lang::Tr("원격 컴퓨터에서 세션을 끝냈습니다.") : Lang::Tr("원격 컴퓨터가 연결을 끝냈습니다.");
    case 2: return Lang::Tr("관리자가 세션을 끊었습니다.");
    case 3: return Lang::Tr("관리자가 세션에서 로그오프했습니다.");
    case 4: return Lang::Tr("오랫동안 사용하지 않아 세션이 끊겼습니다.");
    case 5: return Lang::Tr("세션 시간 제한에 걸려 끊겼습니다.");
    case 6: return Lang::Tr("다른 사용자가 이 세션에 연결했습니다.");
    case 7: return Lang::Tr("원격 컴퓨터의 메모리가 부족합니다.");
    case 8: return Lang::Tr("원격 컴퓨터가 연결을 거부했습니다.");
    case 9: return Lang::Tr("이 계정으로는 원격 데스크톱에 로그인할 수 없습니다.");
    case 10: return Lang::Tr("원격 컴퓨터의 계정에서 로그오프했습니다.");
    case 11: return Lang::Tr("원격 데스크톱 라이선스 문제로 연결할 수 없습니다.");
    case 12: return Lang::Tr("원격 컴퓨터와 프로토콜 오류가 났습니다.");
    case 13: return wasConnected ? Lang::Tr("연결이 끊겼습니다.") : Lang::Tr("원격 컴퓨터에 연결할 수 없습니다. 주소와 네트워크를 확인하세요.");
    case 14: return Lang::Tr("연결이 중단되었습니다.");
    case 15: return Lang::Tr("컴퓨터 이름을 찾을 수 없습니다.");
    case 16: return Lang::Tr("보안 연결(TLS)을 맺지 못했습니다.");
    case 17: return Lang::Tr("원격 컴퓨터와 연결 준비를 마치지 못했습니다.");
    case 18: return Lang::Tr("사용자 이름이나 암호가 맞지 않습니다.");
    case 19: return Lang::Tr("원격 컴퓨터의 인증서를 확인하지 못했습니다.");
    case 20: return Lang::Tr("계정이 잠겼거나 사용할 수 없습니다.");
    case 21: return Lang::Tr("이 계정에 로그인 시간 제한이 있습니다.");
    case 22: return wasConnected ? Lang::Tr("원격 컴퓨터가 연결을 중단했습니다.") : Lang::Tr("원격 컴퓨터가 연결을 끝냈습니다.");
    case 23: return Lang::Tr("원격 컴퓨터가 이 연결을 다른 곳으로 넘겼습니다.");
    case 24: return Lang::Tr("원격 컴퓨터에 로그인하지 못했습니다.");
    case 25: return Lang::Tr("로그인 정보가 거부되었습니다.");
    case 26: return Lang::Tr("원격 컴퓨터가 인증서 없는 보안 방식만 받아들여, 인증서를 확인할 수 없어 연결하지 않았습니다.");
    case 27: return Lang::Tr("원격 컴퓨터의 인증서가 저장된 인증서와 달라 연결하지 않았습니다.");
    case 28: return Lang::Tr("원격 컴퓨터의 인증서가 아직 신뢰되지 않아 연결하지 않았습니다. 엄격한 인증서 확인이 켜져 있습니다.");
    default: break;
  }
  return {};
}

const Row M1{1, ErrorKind::None};
const Row M2{2, ErrorKind::None};
const Row M3{3, ErrorKind::None};
const Row M4{4, ErrorKind::None};
const Row M5{5, ErrorKind::None};
const Row M6{6, ErrorKind::None};
const Row M7{7, ErrorKind::Denied};
const Row M8{8, ErrorKind::Denied};
const Row M9{9, ErrorKind::Credentials};
const Row M10{10, ErrorKind::None};
const Row M11{11, ErrorKind::None};
const Row M12{12, ErrorKind::None};
const Row M13{13, ErrorKind::Network};
const Row M14{14, ErrorKind::None};
const Row M15{15, ErrorKind::Lookup};
const Row M16{16, ErrorKind::Security};
const Row M17{17, ErrorKind::None};
const Row M18{18, ErrorKind::Credentials};
const Row M19{19, ErrorKind::None};
const Row M20{20, ErrorKind::Denied};
const Row M21{21, ErrorKind::Denied};
const Row M22{22, ErrorKind::None};
const Row M23{23, ErrorKind::None};
const Row M24{24, ErrorKind::Logon};
const Row M25{25, ErrorKind::Credentials};
const Row M26{26, ErrorKind::None};
const Row M27{27, ErrorKind::None};
const Row M28{28, ErrorKind::None};

const Row* InfoRow(uint32_t t) {
  switch (t) {
    case 1: case 11: return &M1;
    case 2: return &M2;
    case 3: return &M3;
    case 4: return &M4;
    case 5: return &M5;
    case 6: return &M6;
    case 7: case 8: return &M7;
    case 9: return &M8;
    case 10: return &M9;
    case 12: return &M10;
    case 15: case 16: case 17: case 18: case 23: case 24: return &M11;
    case 4502: return &M13;
    default: break;
  }
  if (t >= 256 && t <= 266) return &M12;
  return nullptr;
}

const Row* ConnectRow(uint32_t t) {
  switch (t) {
    case 1: case 3: return &M14;
    case 2: return nullptr;
    case 4: case 5: return &M15;
    case 6: case 7: case 13: return &M13;
    case 8: case 12: return &M16;
    case 10: case 22: case 26: return &M8;
    case 11: return &M17;
    case 14: case 15: case 19: return &M18;
    case 16: return &M7;
    case 17: return &M19;
    case 18: case 24: case 25: return &M20;
    case 23: return &M21;
    case 28: return &M22;
    case 29: return &M23;
    case 30: return &M24;
    default: break;
  }
  if (t >= 1 && t <= 30) return &M25;
  return nullptr;
}
// The RDP library's own codes (class 0x5156): refusals for the server's certificate.
const Row* LibraryRow(uint32_t t) {
  switch (t) {
    case 1: case 2: return &M26;
    case 3: return &M27;
    case 4: return &M28;
    default: break;
  }
  return nullptr;
}
}  // namespace

const char* RdpErrors::KindText(ErrorKind k) {
  switch (k) {
    case ErrorKind::Denied: return "Denied";
    case ErrorKind::Credentials: return "Credentials";
    case ErrorKind::Network: return "Network";
    case ErrorKind::Lookup: return "Lookup";
    case ErrorKind::Security: return "Security";
    case ErrorKind::Logon: return "Logon";
    case ErrorKind::Transient: return "Transient";
    case ErrorKind::None: break;
  }
  return "";
}

std::string RdpErrors::DefaultMessage(bool wasConnected) {
  return wasConnected ? Lang::Tr("원격 세션이 끝났습니다.") : Lang::Tr("원격 컴퓨터에 연결하지 못했습니다.");
}

std::string RdpErrors::LostMessage() { return Message(13, true); }

std::string RdpErrors::RefusedLogonMessage() {
  return Lang::Tr("원격 컴퓨터가 바탕 화면을 보이기 전에 연결을 끝냈습니다. 사용자 이름이나 암호가 거부되었을 수 있습니다.");
}

Classified RdpErrors::ErrorText(uint32_t code, bool wasConnected, bool gateway) {
  uint32_t cls = code >> 16, type = code & 0xFFFF;
  const Row* row = cls == 1 ? InfoRow(type) : cls == 2 ? ConnectRow(type) : cls == 0x5156 ? LibraryRow(type) : nullptr;
  if (!row) return {false, DefaultMessage(wasConnected), ErrorKind::None};
  Classified c{true, Message(row->group, wasConnected), row->kind};
  if (gateway && !wasConnected &&
      (c.Kind == ErrorKind::Network || c.Kind == ErrorKind::Lookup || c.Kind == ErrorKind::Security ||
       c.Kind == ErrorKind::Transient))
    c.Message = Lang::Tr("원격 데스크톱 게이트웨이를 거쳐 연결하지 못했습니다. 게이트웨이 설정을 확인하세요.");
  return c;
}

bool RdpErrors::NamesThisPc(const std::string& a) {
  return a.rfind("127.", 0) == 0 || Sys::AsciiIEquals(a, Routes::LocalHostName) || a == "::1" ||
         a == "0:0:0:0:0:0:0:1";
}

std::optional<std::string> RdpErrors::Hint(ErrorKind kind, const Hosts::Host& host) {
  int32_t port = host.Port > 0 ? host.Port : 3389;
  switch (kind) {
    case ErrorKind::Network:
      if (NamesThisPc(host.Address))
        return Lang::TrFormat("이 PC의 {0}번 포트에서 원격 데스크톱 서버나 터널이 실행 중인지 확인하세요.", port);
      return Lang::TrFormat("원격 컴퓨터가 켜져 있고 {0}번 포트가 방화벽에서 열려 있는지 확인하세요.", port);
    case ErrorKind::Transient:
      if (NamesThisPc(host.Address))
        return Lang::TrFormat("이 PC의 {0}번 포트에서 원격 데스크톱 서버나 터널이 실행 중인지 확인하세요.", port);
      return Lang::Tr("잠시 뒤에 다시 연결해 보세요.");
    case ErrorKind::Credentials: return Lang::Tr("사용자 이름, 도메인과 암호를 확인하세요.");
    case ErrorKind::Logon: return Lang::Tr("원격 컴퓨터에서 이 계정으로 로그인할 수 있는지 확인하세요.");
    case ErrorKind::Security: return Lang::Tr("원격 컴퓨터의 보안 설정(NLA, TLS)을 확인하세요.");
    case ErrorKind::Lookup: return Lang::Tr("컴퓨터 이름이 맞는지, 또는 IP 주소로 저장해 보세요.");
    case ErrorKind::Denied: return Lang::Tr("원격 컴퓨터에서 이 계정에 원격 데스크톱 권한이 있는지 확인하세요.");
    case ErrorKind::None: break;
  }
  return std::nullopt;
}

std::string RdpErrors::Detail(const std::string& nativeText, uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  return std::string(Sys::TrimAsciiEnd(nativeText + " (" + hex + ")"));
}

std::optional<ReconnectSeries::Attempt> ReconnectSeries::Get(const std::string& id) {
  auto it = Attempts().find(id);
  if (it == Attempts().end()) return std::nullopt;
  return it->second;
}

void ReconnectSeries::Remove(const std::string& id) { Attempts().erase(id); }

std::optional<ReconnectSeries::Attempt> ReconnectSeries::Next(const std::string& id, int64_t now) {
  auto prev = Get(id);
  if (prev && now - prev->FirstMs > WindowMs) {
    Remove(id);
    return std::nullopt;
  }
  Attempt a{prev ? prev->Count + 1 : 1, prev ? prev->FirstMs : now};
  Attempts()[id] = a;
  return a;
}

}  // namespace Pylonar::Rdp
