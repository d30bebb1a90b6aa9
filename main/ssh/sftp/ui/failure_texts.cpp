/*
 * Turns exceptions into short translated texts and keeps a list of failed items for each owner.
 * For sorts by exception type first and by message markers second, while ForConnection looks at
 * the error code and the message together; both fall back to the exception's own message. The
 * failure list is one process-wide map under a mutex: LogItem adds to it, Summary reads it without
 * removing anything, and Forget empties an owner's entry.
 */
#include "main/ssh/sftp/ui/failure_texts.h"

// The failure kinds are told apart by the exception types of the SSH and SFTP layers and by
// the messages libssh and the C library give.
#include <cerrno>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/ssh/sftp/file_host.h"
#include "main/ssh/sftp/sftp_client.h"
#include "main/ssh/ssh_client.h"
#include "platform/text.h"

namespace Pylonar::Sftp {

using Base::App;
using Base::Lang;

namespace {

// Both sides are lowered, so a marker matches whatever its case and anywhere in the text.
bool Has(const std::string& text, const char* marker) {
  return Sys::AsciiLower(text).find(Sys::AsciiLower(marker)) != std::string::npos;
}

bool HasAny(const std::string& text, std::initializer_list<const char*> markers) {
  for (const char* m : markers)
    if (Has(text, m)) return true;
  return false;
}

// Markers of libssh's and the C library's messages.
const std::initializer_list<const char*> NameMarkers = {"Failed to resolve hostname", "Name or service not known",
                                                        "Temporary failure in name resolution",
                                                        "No address associated with hostname"};
const std::initializer_list<const char*> RefusedMarkers = {"Connection refused"};
const std::initializer_list<const char*> TimeoutMarkers = {"Timeout connecting", "timed out", "did not answer in time"};
const std::initializer_list<const char*> ClosedMarkers = {"Connection reset", "connection was lost",
                                                          "connection is closed", "Socket error: disconnected",
                                                          "Broken pipe"};
const std::initializer_list<const char*> UnreachableMarkers = {"No route to host", "Network is unreachable"};
// A connection that could not be made at all.
constexpr const char* ConnectFailureMarker = "connection failed";
// The one message of the SSH layer that gets a text of its own.
constexpr const char* HostKeyRefusedMessage = "the server's host key was not accepted";

// Looks at the exception itself, then one level into a nested one. Anything else nested there
// gives null.
const std::system_error* SocketError(const std::exception& e) {
  if (auto* s = dynamic_cast<const std::system_error*>(&e)) return s;
  try {
    if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) nested->rethrow_nested();
  } catch (const std::system_error& inner) {
    // The caught reference cannot be relied on after the handler, so the error is copied to
    // storage that outlives it. The next nested error on the same thread overwrites the copy, so
    // use the result before calling again.
    static thread_local std::system_error copy(std::error_code{}, "");
    copy = inner;
    return &copy;
  } catch (...) {
  }
  return nullptr;
}

// Codes of local files, such as EACCES or ENOSPC, are left out on purpose: For handles them in its
// last group.
bool IsNetworkErrno(int c) {
  return c == ECONNREFUSED || c == ETIMEDOUT || c == ENETUNREACH || c == EHOSTUNREACH || c == ECONNRESET ||
         c == ECONNABORTED;
}

struct FailureLog {
  std::mutex mu;
  // The key is just an address and is never dereferenced. Entries stay until Forget, so an owner
  // must be forgotten before another object can take its address.
  std::map<const void*, std::deque<std::string>> queues;
};
// Built on first use, which the language makes safe when several threads arrive at once.
FailureLog& Failures() {
  static FailureLog log;
  return log;
}

}  // namespace

// The order of the groups matters: system_error is tested twice, first for network codes and at
// the end for local files, and the first match decides the text.
std::string FailureTexts::For(const std::exception& e, const Hosts::Host& host) {
  const std::string address = host.Address;
  const std::string endpoint = host.Address + ":" + std::to_string(host.Port);
  const std::string message = e.what();
  auto cannotReach = [&] { return Lang::TrFormat("{0}에 연결할 수 없습니다", endpoint); };
  // 1. Socket errors of the C library.
  if (auto* s = dynamic_cast<const std::system_error*>(&e); s && IsNetworkErrno(s->code().value())) return cannotReach();
  // 2. The file host's own refusals carry translated texts.
  if (dynamic_cast<const FileHostError*>(&e) || dynamic_cast<const FileHostCancelled*>(&e)) return message;
  // 3. Errors of the SSH layer and the SFTP client's broken connections.
  if (dynamic_cast<const Ssh::SshError*>(&e)) {
    // Tested before the general connect marker, because one message can hold both: "connection
    // failed: Name or service not known" should name the address, not the endpoint.
    if (HasAny(message, NameMarkers)) return Lang::TrFormat("{0} 주소를 찾을 수 없습니다", address);
    if (HasAny(message, ClosedMarkers)) return Lang::Tr("연결이 닫혔습니다");
    if (Has(message, ConnectFailureMarker) || HasAny(message, RefusedMarkers) || HasAny(message, TimeoutMarkers) ||
        HasAny(message, UnreachableMarkers))
      return cannotReach();
    // The whole trimmed message must match here, so a longer message that merely contains these
    // words is shown as it is.
    if (std::string(Sys::TrimAscii(message)) == HostKeyRefusedMessage) return Lang::Tr("서버의 호스트 키를 받아들이지 않았습니다");
    return message;
  }
  // 4. Answers of the SFTP server.
  if (auto* f = dynamic_cast<const SftpError*>(&e)) {
    if (f->Code() == Status::PermissionDenied) return Lang::Tr("권한이 없습니다");
    if (f->Code() == Status::NoSuchFile) return Lang::Tr("찾을 수 없습니다");
    return message;
  }
  // 5. Local files.
  if (auto* s = dynamic_cast<const std::system_error*>(&e)) {
    // Network codes have returned already, so what is left concerns files and disks.
    const int c = s->code().value();
    if (c == EACCES || c == EPERM) return Lang::Tr("접근이 거부되었습니다");
    if (c == ENOSPC || c == EDQUOT) return Lang::Tr("디스크 공간이 부족합니다");
    if (c == ETXTBSY || c == EBUSY) return Lang::Tr("다른 프로그램이 파일을 쓰고 있습니다");
    return message;
  }
  // Catches connection failures that arrive as some other exception type and can be told only by
  // their text.
  if (Has(message, ConnectFailureMarker)) return cannotReach();
  return message;
}

// Unlike For, this keeps refused, timed out and closed apart, as the port is what the user is
// asking about. A code or a marker is enough for each case.
std::string FailureTexts::ForConnection(const std::exception& e, const std::string& hostText, int port) {
  const std::system_error* socket = SocketError(e);
  // Zero stands for no socket error and equals none of the codes below, so the markers alone
  // decide then.
  const int code = socket ? socket->code().value() : 0;
  const std::string message = e.what();
  if (HasAny(message, NameMarkers)) return Lang::TrFormat("{0} 주소를 찾을 수 없습니다", hostText);
  if (code == ECONNREFUSED || HasAny(message, RefusedMarkers)) return Lang::TrFormat("{0} 포트에서 연결을 거부했습니다", port);
  if (code == ETIMEDOUT || HasAny(message, TimeoutMarkers)) return Lang::Tr("연결 시간이 초과되었습니다");
  if (code == ECONNRESET || code == ECONNABORTED || HasAny(message, ClosedMarkers))
    return Lang::TrFormat("{0} 포트의 연결이 닫혔습니다", port);
  if (code == ENETUNREACH || code == EHOSTUNREACH || HasAny(message, UnreachableMarkers))
    return Lang::Tr("연결 시간이 초과되었습니다");
  return message;
}

// The log line carries the item and the exception's dynamic type, not its message. It is written
// before the lock is taken, which keeps the lock short.
void FailureTexts::LogItem(const void* owner, const std::string& itemName, const std::exception& e) {
  App::Log("sftp item failed: " + itemName + " | " + typeid(e).name());
  auto& log = Failures();
  std::lock_guard<std::mutex> l(log.mu);
  log.queues[owner].push_back(itemName);
}

// Names at most three items but counts them all: five failures starting with /srv/a.txt,
// /srv/b.txt and c.txt give "a.txt, b.txt, c.txt, …" with the count 5.
std::string FailureTexts::Summary(const void* owner) {
  auto& log = Failures();
  std::lock_guard<std::mutex> l(log.mu);
  auto it = log.queues.find(owner);
  if (it == log.queues.end() || it->second.empty()) return "";
  std::string names;
  for (size_t i = 0; i < it->second.size() && i < 3; ++i) {
    const std::string& n = it->second[i];
    // Only the part after the last slash is shown; a name without a slash is shown whole.
    size_t slash = n.rfind('/');
    if (i) names += ", ";
    names += slash == std::string::npos ? n : n.substr(slash + 1);
  }
  if (it->second.size() > 3) names += ", …";
  return Base::LangCount::Tr("{0}개 항목이 실패했습니다: {1}", int64_t(it->second.size()), names);
}

void FailureTexts::Forget(const void* owner) {
  auto& log = Failures();
  std::lock_guard<std::mutex> l(log.mu);
  // Erasing an owner that has no entry does nothing, so this may be called after a run without
  // failures.
  log.queues.erase(owner);
}

}  // namespace Pylonar::Sftp
