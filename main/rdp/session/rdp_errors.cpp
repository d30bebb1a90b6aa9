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

// The ends the program tells apart, each with one message and one kind.
enum class Group {
  SessionEnded,
  AdminDisconnected,
  AdminLoggedOff,
  Idle,
  TimeLimit,
  Replaced,
  OutOfMemory,
  Refused,
  NotAllowed,
  LoggedOff,
  Licensing,
  Protocol,
  NetworkLost,
  Aborted,
  NameNotFound,
  TlsFailed,
  SetupFailed,
  WrongCredentials,
  CertificateUnchecked,
  AccountLocked,
  LogonHours,
  ServerClosed,
  Redirected,
  LogonFailed,
  CredentialsRefused,
  CertificateWithoutSecurity,
  CertificateChanged,
  CertificateUntrusted,
};

ErrorKind KindOf(Group g) {
  switch (g) {
    case Group::OutOfMemory: return ErrorKind::Denied;
    case Group::Refused: return ErrorKind::Denied;
    case Group::NotAllowed: return ErrorKind::Credentials;
    case Group::NetworkLost: return ErrorKind::Network;
    case Group::NameNotFound: return ErrorKind::Lookup;
    case Group::TlsFailed: return ErrorKind::Security;
    case Group::WrongCredentials: return ErrorKind::Credentials;
    case Group::AccountLocked: return ErrorKind::Denied;
    case Group::LogonHours: return ErrorKind::Denied;
    case Group::LogonFailed: return ErrorKind::Logon;
    case Group::CredentialsRefused: return ErrorKind::Credentials;
    default: break;
  }
  return ErrorKind::None;
}

// The message of a group; a session that ended, a lost connection and a server that closed it
// have a second form for a session that was never up.
std::string Message(Group group, bool wasConnected) {
  switch (group) {
    case Group::SessionEnded: return wasConnected ? Lang::Tr("원격 컴퓨터에서 세션을 끝냈습니다.") : Lang::Tr("원격 컴퓨터가 연결을 끝냈습니다.");
    case Group::AdminDisconnected: return Lang::Tr("관리자가 세션을 끊었습니다.");
    case Group::AdminLoggedOff: return Lang::Tr("관리자가 세션에서 로그오프했습니다.");
    case Group::Idle: return Lang::Tr("오랫동안 사용하지 않아 세션이 끊겼습니다.");
    case Group::TimeLimit: return Lang::Tr("세션 시간 제한에 걸려 끊겼습니다.");
    case Group::Replaced: return Lang::Tr("다른 사용자가 이 세션에 연결했습니다.");
    case Group::OutOfMemory: return Lang::Tr("원격 컴퓨터의 메모리가 부족합니다.");
    case Group::Refused: return Lang::Tr("원격 컴퓨터가 연결을 거부했습니다.");
    case Group::NotAllowed: return Lang::Tr("이 계정으로는 원격 데스크톱에 로그인할 수 없습니다.");
    case Group::LoggedOff: return Lang::Tr("원격 컴퓨터의 계정에서 로그오프했습니다.");
    case Group::Licensing: return Lang::Tr("원격 데스크톱 라이선스 문제로 연결할 수 없습니다.");
    case Group::Protocol: return Lang::Tr("원격 컴퓨터와 프로토콜 오류가 났습니다.");
    case Group::NetworkLost: return wasConnected ? Lang::Tr("연결이 끊겼습니다.") : Lang::Tr("원격 컴퓨터에 연결할 수 없습니다. 주소와 네트워크를 확인하세요.");
    case Group::Aborted: return Lang::Tr("연결이 중단되었습니다.");
    case Group::NameNotFound: return Lang::Tr("컴퓨터 이름을 찾을 수 없습니다.");
    case Group::TlsFailed: return Lang::Tr("보안 연결(TLS)을 맺지 못했습니다.");
    case Group::SetupFailed: return Lang::Tr("원격 컴퓨터와 연결 준비를 마치지 못했습니다.");
    case Group::WrongCredentials: return Lang::Tr("사용자 이름이나 암호가 맞지 않습니다.");
    case Group::CertificateUnchecked: return Lang::Tr("원격 컴퓨터의 인증서를 확인하지 못했습니다.");
    case Group::AccountLocked: return Lang::Tr("계정이 잠겼거나 사용할 수 없습니다.");
    case Group::LogonHours: return Lang::Tr("이 계정에 로그인 시간 제한이 있습니다.");
    case Group::ServerClosed: return wasConnected ? Lang::Tr("원격 컴퓨터가 연결을 중단했습니다.") : Lang::Tr("원격 컴퓨터가 연결을 끝냈습니다.");
    case Group::Redirected: return Lang::Tr("원격 컴퓨터가 이 연결을 다른 곳으로 넘겼습니다.");
    case Group::LogonFailed: return Lang::Tr("원격 컴퓨터에 로그인하지 못했습니다.");
    case Group::CredentialsRefused: return Lang::Tr("로그인 정보가 거부되었습니다.");
    case Group::CertificateWithoutSecurity: return Lang::Tr("원격 컴퓨터가 인증서 없는 보안 방식만 받아들여, 인증서를 확인할 수 없어 연결하지 않았습니다.");
    case Group::CertificateChanged: return Lang::Tr("원격 컴퓨터의 인증서가 저장된 인증서와 달라 연결하지 않았습니다.");
    case Group::CertificateUntrusted: return Lang::Tr("원격 컴퓨터의 인증서가 아직 신뢰되지 않아 연결하지 않았습니다. 엄격한 인증서 확인이 켜져 있습니다.");
  }
  return {};
}


std::optional<Group> InfoGroup(uint32_t t) {
  switch (t) {
    case 1: case 11: return Group::SessionEnded;
    case 2: return Group::AdminDisconnected;
    case 3: return Group::AdminLoggedOff;
    case 4: return Group::Idle;
    case 5: return Group::TimeLimit;
    case 6: return Group::Replaced;
    case 7: case 8: return Group::OutOfMemory;
    case 9: return Group::Refused;
    case 10: return Group::NotAllowed;
    case 12: return Group::LoggedOff;
    case 15: case 16: case 17: case 18: case 23: case 24: return Group::Licensing;
    case 4502: return Group::NetworkLost;
    default: break;
  }
  if (t >= 256 && t <= 266) return Group::Protocol;
  return std::nullopt;
}

std::optional<Group> ConnectGroup(uint32_t t) {
  switch (t) {
    case 1: case 3: return Group::Aborted;
    case 2: return std::nullopt;
    case 4: case 5: return Group::NameNotFound;
    case 6: case 7: case 13: return Group::NetworkLost;
    case 8: case 12: return Group::TlsFailed;
    case 10: case 22: case 26: return Group::Refused;
    case 11: return Group::SetupFailed;
    case 14: case 15: case 19: return Group::WrongCredentials;
    case 16: return Group::OutOfMemory;
    case 17: return Group::CertificateUnchecked;
    case 18: case 24: case 25: return Group::AccountLocked;
    case 23: return Group::LogonHours;
    case 28: return Group::ServerClosed;
    case 29: return Group::Redirected;
    case 30: return Group::LogonFailed;
    default: break;
  }
  if (t >= 1 && t <= 30) return Group::CredentialsRefused;
  return std::nullopt;
}
// The RDP library's own codes (class 0x5156): refusals for the server's certificate.
std::optional<Group> LibraryGroup(uint32_t t) {
  switch (t) {
    case 1: case 2: return Group::CertificateWithoutSecurity;
    case 3: return Group::CertificateChanged;
    case 4: return Group::CertificateUntrusted;
    default: break;
  }
  return std::nullopt;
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

std::string RdpErrors::LostMessage() { return Message(Group::NetworkLost, true); }

std::string RdpErrors::RefusedLogonMessage() {
  return Lang::Tr("원격 컴퓨터가 바탕 화면을 보이기 전에 연결을 끝냈습니다. 사용자 이름이나 암호가 거부되었을 수 있습니다.");
}

Classified RdpErrors::ErrorText(uint32_t code, bool wasConnected, bool gateway) {
  uint32_t cls = code >> 16, type = code & 0xFFFF;
  const std::optional<Group> group = cls == 1        ? InfoGroup(type)
                                     : cls == 2      ? ConnectGroup(type)
                                     : cls == 0x5156 ? LibraryGroup(type)
                                                     : std::nullopt;
  if (!group) return {false, DefaultMessage(wasConnected), ErrorKind::None};
  Classified c{true, Message(*group, wasConnected), KindOf(*group)};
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
