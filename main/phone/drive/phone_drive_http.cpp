// The drive's WebDAV server: HTTP/1.1 on the loopback listener, every request answered from the
// phone over the drive's link; file contents stream through without being kept.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <map>

#include <openssl/crypto.h>
#include <pugixml.hpp>

#include "main/base/guid.h"
#include "main/base/platform_hooks.h"
#include "main/base/sealing.h"
#include "main/phone/drive/phone_drive.h"
#include "main/phone/drive/phone_drive_http.h"
#include "main/phone/percent_text.h"
#include "main/phone/scope_end.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace Pylonar::Link {

namespace {
using namespace DriveHttp;
using Json = nlohmann::json;
using W = PhoneStorageDrive::Wire;
using Drive = PhoneStorageDrive::Drive;

constexpr const char* XmlType = "application/xml; charset=utf-8";
// The D prefix declared here is the one PropXml and the PROPPATCH answer use, so their fragments
// are only valid between these two constants.
constexpr const char* MultiOpen = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">";
constexpr const char* MultiClose = "</D:multistatus>";
// Names desktops probe in every folder; answered at once without asking the phone.
const char* const Ignored[] = {"desktop.ini", "thumbs.db", ".directory", ".hidden", "autorun.inf"};

// A failed send becomes an IoError, so callers need no result checks: it unwinds through
// ServeConnection to the catch in Accept's thread, which closes the connection. ServeRead catches
// it on the way to cancel the phone's transfer.
void WriteAll(int fd, const void* data, size_t n) {
  if (!Sys::SendAll(fd, data, n)) throw IoError("the client went away");
}

// A status without a case here gets the phrase of 502, so a newly used status needs its own line.
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 416: return "Range Not Satisfiable";
    case 501: return "Not Implemented";
    default: return "Bad Gateway";
  }
}

// `length` is passed apart from any body because ServeRead announces a size it streams afterwards.
// `extra` goes in just before the blank line that ends the head, so each header in it must bring
// its own CRLF.
std::string Head(int status, int64_t length, const std::string& type, const std::string& extra) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  if (!type.empty()) h += "Content-Type: " + type + "\r\n";
  return h + extra + "\r\n";
}

// Returns true so that a handler can pass the result on as "keep serving this connection"; a
// failed send shows up as an IoError, not as false.
bool Respond(int fd, int status, const std::string& body = {}, const std::string& type = {}, const std::string& extra = {}) {
  const std::string head = Head(status, static_cast<int64_t>(body.size()), type, extra);
  WriteAll(fd, head.data(), head.size());
  if (!body.empty()) WriteAll(fd, body.data(), body.size());
  return true;
}

// The general mapping from the phone's codes. MKCOL, COPY and MOVE test some codes first, because
// there the same code calls for another status: Exists is 405 here but 412 for a copy or move. An
// unlisted code ends as 502.
bool ErrorResponse(int fd, const std::string& code) {
  if (code == W::NotFound) return Respond(fd, 404);
  if (code == W::Exists) return Respond(fd, 405);
  if (code == W::Denied || code == W::ReadOnly) return Respond(fd, 403);
  if (code == W::Unsupported) return Respond(fd, 400);
  return Respond(fd, 502);
}

// Both quote characters are escaped too, because EmptyElement puts the result inside an attribute
// value.
std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A time of 0 or less means unknown, and the current time stands in for it, so such an entry shows
// a new date at each request.
int64_t NowOr(int64_t ms) { return ms > 0 ? ms : Sys::UnixMs(); }

// Times are broken down as UTC because the patterns passed in end in a literal GMT or Z.
// Milliseconds are cut off: 1500 becomes second 1, which HttpDate prints as "Thu, 01 Jan 1970
// 00:00:01 GMT".
std::string Format(int64_t ms, const char* pattern) {
  const std::time_t t = static_cast<std::time_t>(NowOr(ms) / 1000);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, pattern, &tm);
  return buf;
}
std::string HttpDate(int64_t ms) { return Format(ms, "%a, %d %b %Y %H:%M:%S GMT"); }

// Only the text from the last dot counts, lowercased before the lookup: "a.tar.ZIP" is found as
// ".zip". Keys in the table must therefore be lower case and include the dot.
std::string ContentType(const std::string& name) {
  static const std::map<std::string, std::string> types = {
      {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"},     {".png", "image/png"},        {".gif", "image/gif"},
      {".webp", "image/webp"},     {".heic", "image/heic"},     {".mp4", "video/mp4"},        {".mov", "video/quicktime"},
      {".mp3", "audio/mpeg"},      {".m4a", "audio/mp4"},       {".pdf", "application/pdf"},  {".txt", "text/plain"},
      {".zip", "application/zip"}};
  const auto dot = name.rfind('.');
  if (dot != std::string::npos)
    if (auto it = types.find(Lower(name.substr(dot))); it != types.end()) return it->second;
  return "application/octet-stream";
}

// Uses the raw modified value rather than NowOr, so the tag of a file with unknown time stays the
// same between requests: size 1234 and time 0 give "1234-0", quotes included. ServeRead and
// PropXml both build their tag here, so GET and PROPFIND agree.
std::string ETag(int64_t size, int64_t modified) { return "\"" + std::to_string(size) + "-" + std::to_string(modified) + "\""; }

// One response element with a fixed set of properties, whatever the client asked for. `href` must
// already be percent-encoded, as Drive::Href returns it; only XML escaping is added. The modified
// time also serves as creation date, since an Entry carries no other time.
std::string PropXml(const std::string& href, const std::string& display, bool folder, int64_t size, int64_t modified) {
  std::string x = "<D:response><D:href>" + XmlEscape(href) + "</D:href><D:propstat><D:prop><D:displayname>" +
                  XmlEscape(display) + "</D:displayname><D:creationdate>" + Format(modified, "%Y-%m-%dT%H:%M:%SZ") +
                  "</D:creationdate><D:getlastmodified>" + HttpDate(modified) + "</D:getlastmodified>";
  if (folder) {
    x += "<D:resourcetype><D:collection/></D:resourcetype>";
  } else {
    x += "<D:resourcetype/><D:getcontentlength>" + std::to_string(size) + "</D:getcontentlength><D:getcontenttype>" +
         ContentType(display) + "</D:getcontenttype><D:getetag>" + XmlEscape(ETag(size, modified)) + "</D:getetag>";
  }
  return x + "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

// The body is put together in memory first, because Content-Length goes out ahead of it.
bool SendMultistatus(int fd, const std::vector<std::string>& responses) {
  std::string body = MultiOpen;
  for (const auto& r : responses) body += r;
  body += MultiClose;
  return Respond(fd, 207, body, XmlType);
}

// An empty element of the same name and namespace as `node`; none for a name with nothing
// after its prefix, which names no property.
std::string EmptyElement(const pugi::xml_node& node) {
  const std::string name = node.name();
  const auto colon = name.find(':');
  const std::string prefix = colon == std::string::npos ? std::string() : name.substr(0, colon);
  const std::string local = colon == std::string::npos ? name : name.substr(colon + 1);
  if (local.empty()) return {};
  const std::string attr = prefix.empty() ? "xmlns" : "xmlns:" + prefix;
  std::string ns;
  // pugixml does not resolve namespaces, so the nearest non-empty declaration of the prefix is
  // looked up from the node towards the root. The result declares its own prefix and so fits into
  // any document: Z:author with Z bound to "urn:z" comes back as x:author with x bound to "urn:z".
  for (auto n = node; n && ns.empty(); n = n.parent()) ns = n.attribute(attr.c_str()).value();
  return "<x:" + XmlEscape(local) + " xmlns:x=\"" + XmlEscape(ns) + "\"/>";
}

std::string ChildPath(const std::string& folder, const std::string& name) { return folder == "/" ? "/" + name : folder + "/" + name; }

}  // namespace

// Collects the children of each prop element as empty elements, ready to be placed in an answer.
// Matching on local-name() accepts any prefix the client chose for DAV:, and covers properties to
// set and to remove alike. Text that does not parse, an empty body included, gives none.
std::optional<std::string> DriveHttp::PropPatchNames(const std::string& xml) {
  pugi::xml_document doc;
  if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default & ~pugi::parse_doctype)) return std::nullopt;
  std::string names;
  for (auto node : doc.select_nodes("//*[local-name()='prop']/*")) names += EmptyElement(node.node());
  return names;
}

std::optional<std::string> Drive::MapTarget(const std::string& target) const {
  std::string path = target.substr(0, target.find('?'));
  if (Lower(path.substr(0, 7)) == "http://") {
    const auto slash = path.find('/', 7);
    path = slash == std::string::npos ? "/" : path.substr(slash);
  }
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    const auto sep = path.find('/', start);
    const std::string part = path.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
    if (!part.empty()) {
      // Decoding comes after the split, so an encoded slash cannot create a new segment; it stays
      // in the decoded name, which IsValidName then judges. One refused segment rejects the whole
      // target.
      auto decoded = PercentDecode(part);
      if (!decoded || !W::IsValidName(*decoded)) return std::nullopt;
      out += "/" + *decoded;
    }
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  return out.empty() ? "/" : out;
}

bool Drive::Authorized(const std::string& authorization) const {
  const std::string value = Trim(authorization);
  const auto space = value.find(' ');
  if (space == std::string::npos || Lower(value.substr(0, space)) != "basic") return false;
  const std::string given = Trim(value.substr(space + 1));
  // The header is compared in its encoded form, so nothing the client sent is decoded.
  const std::string expected = Base::Sealing::Base64Encode(std::string(W::User) + ":" + token_);
  // The lengths must match first, because CRYPTO_memcmp reads expected.size() bytes from both
  // sides. Its running time does not depend on where the bytes differ.
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// The way back from MapTarget. Segments are encoded one by one so that the separating slashes stay
// as they are. A folder ends in a slash: "/Music" gives "/Music/", and the root gives "/" either
// way.
std::string Drive::Href(const std::string& path, bool folder) const {
  std::string h;
  if (path != "/") {
    size_t start = 1;
    while (start <= path.size()) {
      const auto sep = path.find('/', start);
      h += "/" + PercentEncoded(path.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
      if (sep == std::string::npos) break;
      start = sep + 1;
    }
  }
  return folder ? h + "/" : h.empty() ? "/" : h;
}

void Drive::Accept() {
  for (;;) {
    Sys::UniqueFd connection(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      // An interrupted call or a client that gave up before being accepted is no reason to stop
      // listening; any other error ends the loop.
      if (stopped_.load() || (errno != EINTR && errno != ECONNABORTED)) return;
      continue;
    }
    // A connection can arrive while the drive is being stopped; it is closed here by its owner
    // going out of scope.
    if (stopped_.load()) return;
    const int fd = connection.get();
    {
      // The cap check, the count and the descriptor set change under one lock, and before the
      // thread starts, so the connection is already registered when its thread runs.
      std::lock_guard lock(mu_);
      // Each connection holds a thread: past the cap one is closed at once.
      if (connections_.load() >= ConnectionsMax) continue;
      ++connections_;
      connectionFds_.insert(fd);
    }
    // The thread owns the descriptor; `fd` is only the plain number for calls and for the set.
    // Exceptions end here, since one leaving a thread would terminate the program.
    std::thread([this, fd, connection = std::move(connection)]() mutable {
      try {
        ServeConnection(fd);
      } catch (const std::exception&) {
      }
      {
        // Closed under the lock: Stop never shuts down a number given to another descriptor.
        std::lock_guard lock(mu_);
        connectionFds_.erase(fd);
        connection.reset();
        --connections_;
      }
      stopCv_.notify_all();
    }).detach();
  }
}

namespace {

// The Host header must name the loopback address or localhost, with this server's port or none. A
// missing header arrives as an empty string and is refused.
bool HostAccepted(const std::string& host, int port) {
  const std::string p = std::to_string(port);
  return host == "127.0.0.1:" + p || Lower(host) == "localhost:" + p || host == "127.0.0.1" || Lower(host) == "localhost";
}

// A Destination on this server: a path, or an http address of an accepted host (with the
// drive's user or none).
bool DestinationHere(const std::string& destination, int port) {
  if (destination.rfind('/', 0) == 0) return true;
  if (Lower(destination.substr(0, 7)) != "http://") return false;
  std::string authority = destination.substr(7, destination.find('/', 7) - 7);
  if (const auto at = authority.find('@'); at != std::string::npos) {
    if (authority.substr(0, at) != W::User) return false;
    authority = authority.substr(at + 1);
  }
  return HostAccepted(authority, port);
}

// GET and HEAD of a file, with one byte range.
bool ServeRead(Drive& d, int fd, bool head, const std::string& path, const Headers& h) {
  auto entry = d.Stat(path);
  if (!entry) return Respond(fd, 404);
  if (entry->Dir) return Respond(fd, 200);
  const int64_t size = entry->Size;
  auto rangeHeader = h.find("Range");
  const Range range = ParseRange(rangeHeader == h.end() ? std::nullopt : std::optional(rangeHeader->second), size);
  // The size after the slash tells the client what it could have asked for.
  if (range.unsatisfiable) return Respond(fd, 416, {}, {}, "Content-Range: bytes */" + std::to_string(size) + "\r\n");
  const int64_t first = range.first, last = range.last;
  const bool ranged = range.ranged;
  // Both ends of a range are inclusive: 200 to 499 is 300 bytes. The lower bound of 0 covers a
  // last position before the first, as with an empty file.
  const int64_t count = std::max<int64_t>(0, last - first + 1);
  std::string extra = "Last-Modified: " + HttpDate(entry->Modified) + "\r\nETag: " + ETag(size, entry->Modified) +
                      "\r\nAccept-Ranges: bytes\r\n";
  if (ranged)
    extra += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size) + "\r\n";
  const std::string headText = Head(ranged ? 206 : 200, count, ContentType(entry->Name), extra);
  WriteAll(fd, headText.data(), headText.size());
  // HEAD gets the same headers as GET, and neither it nor an empty result starts a transfer on the
  // phone.
  if (head || count == 0) return true;
  auto [q, id] = d.Send(Json{{W::Name, W::Read}, {W::Path, path}, {W::Offset, first}, {W::Length, count}});
  int64_t written = 0;
  try {
    while (written < count) {
      auto m = d.Next(*q, Drive::AnswerMs);
      // No message in time, or a JSON message where data frames are due, ends the transfer. The
      // status line is already sent, so it can no longer become an error answer.
      if (!m || m->Json) break;
      // The first 5 bytes of a frame are its header, four of request id and one of flags. The cap
      // keeps a phone that sends too much from overrunning the announced Content-Length.
      const size_t n = std::min<size_t>(m->Data.size() - 5, static_cast<size_t>(count - written));
      WriteAll(fd, m->Data.data() + 5, n);
      written += static_cast<int64_t>(n);
      if (m->Last) break;
    }
  } catch (const IoError&) {
    // The client is gone while the phone may still be sending: the cancel tells it to stop, and
    // Forget drops the request's queue.
    d.SendCancel(id);
    d.Forget(id);
    return false;
  }
  d.Forget(id);
  // A short transfer returns false, which closes the connection; otherwise the client would take
  // the next response's bytes for the missing file data.
  return written == count;
}

bool ServeWrite(Drive& d, int fd, const std::string& path, Body& body) {
  if (path == "/") return Respond(fd, 403);
  // Asked before the write, because afterwards the file exists either way; it decides between 204
  // and 201 at the end.
  const bool existed = d.Stat(path).has_value();
  d.ClearCache();
  auto [q, id] = d.Send(Json{{W::Name, W::Write}, {W::Path, path}});
  // Covers the exits below, exceptions included, so the request does not stay registered.
  ScopeEnd unregister([&d, id = id] { d.Forget(id); });
  std::vector<uint8_t> chunk(W::WriteChunk);
  try {
    for (;;) {
      size_t filled = 0;
      // Small socket reads are gathered into full chunks, so the link carries few frames. A body
      // of 300000 bytes goes out as 131072, 131072 and 37856; the short third chunk shows the end.
      // A body of exactly two chunks ends through an empty third round instead.
      while (filled < chunk.size()) {
        const size_t n = body.Read(chunk.data() + filled, chunk.size() - filled);
        if (n == 0) break;
        filled += n;
      }
      if (filled == 0) break;
      d.SendRaw(id, false, std::span(chunk.data(), filled));
      if (filled < chunk.size()) break;
    }
  } catch (const IoError&) {
    // A body that ended short is no file: without its last frame the phone commits nothing,
    // and the cancel drops its part file, so the original stays.
    d.SendCancel(id);
    d.ClearCache();
    // The connection closes after this answer, because the end of the broken body, and so the
    // start of a next request, is unknown.
    Respond(fd, 400);
    return false;
  }
  // The empty last frame marks the file as complete. An empty body sends this frame alone.
  d.SendRaw(id, true, {});
  auto answer = d.NextJson(*q, Drive::WriteAnswerMs);
  // Cleared a second time, since a listing requested by another connection during the write may
  // have cached the old state.
  d.ClearCache();
  if (Drive::IsOk(answer)) return Respond(fd, existed ? 204 : 201);
  return ErrorResponse(fd, Drive::ErrorText(answer));
}

}  // namespace

// Serves one connection, request after request, until the client closes it, a handler returns
// false, keep-alive is off or the drive stops. Host is checked first, then the credentials, and
// only then is a method looked at, OPTIONS included. Anything the handlers throw is left to
// Accept's thread.
void Drive::ServeConnection(int fd) {
  // Head and body go out in separate sends; with Nagle's delay a small body could wait for the
  // client's acknowledgement of the head.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A result of 0, the client's orderly close, is passed on as the end of input; only a failed
  // call throws.
  HttpIn in([fd](uint8_t* into, size_t n) {
    const ssize_t got = ::recv(fd, into, n, 0);
    if (got < 0) throw IoError("the connection failed");
    return static_cast<size_t>(got);
  });
  while (!stopped_.load()) {
    auto head = ReadHead(in);
    if (!head) return;
    const Headers& h = head->headers;
    // Built before any check, so that the bytes of a refused request's body can still be skipped
    // at the end of the loop.
    Body body(in, h);
    const bool keep = head->keepAlive;
    const std::string& method = head->method;
    const std::string& target = head->target;

    bool goOn = true;
    auto host = h.find("Host");
    auto authorization = h.find("Authorization");
    if (!HostAccepted(host == h.end() ? std::string() : host->second, port_)) {
      goOn = Respond(fd, 403);
    } else if (authorization == h.end() || !Authorized(authorization->second)) {
      goOn = Respond(fd, 401, {}, {}, "WWW-Authenticate: Basic realm=\"" + Label() + "\", charset=\"UTF-8\"\r\n");
    } else if (method == "OPTIONS") {
      // Class 2 in the DAV header announces locking, which is why LOCK and UNLOCK are answered
      // below.
      goOn = Respond(fd, 200, {}, {},
                     "DAV: 1, 2\r\nMS-Author-Via: DAV\r\nAllow: OPTIONS, GET, HEAD, PUT, DELETE, PROPFIND, PROPPATCH, MKCOL, "
                     "COPY, MOVE, LOCK, UNLOCK\r\n");
    } else {
      auto path = MapTarget(target);
      if (!path) {
        goOn = Respond(fd, 404);
      } else {
        const std::string leaf = Lower(SplitPath(*path).second);
        const bool probe = std::find(std::begin(Ignored), std::end(Ignored), leaf) != std::end(Ignored);
        // Only reads are cut short; a PUT or DELETE of such a name still goes to the phone.
        if (probe && (method == "PROPFIND" || method == "GET" || method == "HEAD")) {
          goOn = Respond(fd, 404);
        } else if (method == "GET" || method == "HEAD") {
          goOn = ServeRead(*this, fd, method == "HEAD", *path, h);
        } else if (method == "PUT") {
          goOn = ServeWrite(*this, fd, *path, body);
        } else if (method == "PROPFIND") {
          body.Drain();
          auto entry = Stat(*path);
          if (!entry) {
            goOn = Respond(fd, 404);
          } else {
            std::vector<std::string> out{
                PropXml(Href(*path, entry->Dir), *path == "/" ? Label() : entry->Name, entry->Dir, entry->Size, entry->Modified)};
            auto depth = h.find("Depth");
            // A missing Depth, "1" and "infinity" all list just one level, so one request never
            // walks the whole storage.
            const bool children = entry->Dir && (depth == h.end() || Trim(depth->second) != "0");
            std::optional<std::vector<PhoneStorageDrive::Entry>> listed;
            if (children) listed = List(*path);
            if (children && !listed) {
              goOn = Respond(fd, 404);
            } else {
              // A name IsValidName refuses is left out, since MapTarget would reject the path when
              // the client came back with it.
              if (listed)
                for (const auto& e : *listed)
                  if (W::IsValidName(e.Name))
                    out.push_back(PropXml(Href(ChildPath(*path, e.Name), e.Dir), e.Name, e.Dir, e.Size, e.Modified));
              goOn = SendMultistatus(fd, out);
            }
          }
        } else if (method == "PROPPATCH") {
          const auto names = PropPatchNames(body.ReadAll());
          // Text that is not XML ends the connection without an answer.
          if (!names) return;
          // Nothing is sent to the phone here; the names from the request are returned with status
          // 200.
          goOn = Respond(fd, 207,
                         std::string(MultiOpen) + "<D:response><D:href>" + XmlEscape(Href(*path, false)) +
                             "</D:href><D:propstat><D:prop>" + *names +
                             "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>" + MultiClose,
                         XmlType);
        } else if (method == "MKCOL") {
          body.Drain();
          auto a = Request(Json{{W::Name, W::MakeDir}, {W::Path, *path}});
          ClearCache();
          const std::string code = ErrorText(a);
          // In WebDAV, 405 tells the client that the folder is already there and 409 that its
          // parent is missing.
          goOn = IsOk(a) ? Respond(fd, 201) : code == W::Exists ? Respond(fd, 405) : code == W::NotFound ? Respond(fd, 409) : ErrorResponse(fd, code);
        } else if (method == "DELETE") {
          if (*path == "/") {
            goOn = Respond(fd, 403);
          } else {
            auto a = Request(Json{{W::Name, W::Delete}, {W::Path, *path}});
            ClearCache();
            goOn = IsOk(a) ? Respond(fd, 204) : ErrorResponse(fd, ErrorText(a));
          }
        } else if (method == "COPY" || method == "MOVE") {
          auto dest = h.find("Destination");
          std::optional<std::string> to;
          // The host check has to come before MapTarget, which would turn an address on another
          // server into a path on this drive.
          if (dest != h.end() && DestinationHere(Trim(dest->second), port_)) to = MapTarget(Trim(dest->second));
          if (*path == "/" || !to || *to == "/") {
            goOn = Respond(fd, 403);
          } else {
            auto ow = h.find("Overwrite");
            // As WebDAV defines it, a missing Overwrite header means yes; only F forbids replacing
            // the destination.
            const bool overwrite = ow == h.end() || Lower(Trim(ow->second)) != "f";
            // Must be asked before the request, since after a successful copy or move the
            // destination exists in any case. The answer selects 204 for a replaced destination or
            // 201 for a new one.
            const bool existed = Stat(*to).has_value();
            auto a = Request(Json{{W::Name, method == "MOVE" ? W::Move : W::Copy}, {W::Path, *path}, {W::Destination, *to}, {W::Overwrite, overwrite}});
            ClearCache();
            const std::string code = ErrorText(a);
            // 412 reports that the destination exists and could not be replaced, 501 that the
            // phone does not support the operation.
            goOn = IsOk(a) ? Respond(fd, existed ? 204 : 201)
                   : code == W::Exists ? Respond(fd, 412)
                   : code == W::Unsupported ? Respond(fd, 501)
                   : ErrorResponse(fd, code);
          }
        } else if (method == "LOCK") {
          body.Drain();
          // Each LOCK gets a fresh token that is not recorded: no other method looks for one, and
          // UNLOCK answers 204 whatever token it is given.
          const std::string token = "opaquelocktoken:" + Base::NewGuid();
          goOn = Respond(fd, 200,
                         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:prop xmlns:D=\"DAV:\"><D:lockdiscovery><D:activelock>"
                         "<D:locktype><D:write/></D:locktype><D:lockscope><D:exclusive/></D:lockscope><D:depth>0</D:depth>"
                         "<D:timeout>Second-3600</D:timeout><D:locktoken><D:href>" + token +
                             "</D:href></D:locktoken></D:activelock></D:lockdiscovery></D:prop>",
                         XmlType, "Lock-Token: <" + token + ">\r\n");
        } else if (method == "UNLOCK") {
          body.Drain();
          goOn = Respond(fd, 204);
        } else {
          body.Drain();
          goOn = Respond(fd, 405);
        }
      }
    }
    if (!goOn) return;
    // Skips what the handler left unread, such as the body of a PUT answered with 401. Otherwise
    // ReadHead would take those bytes for the next request's head.
    body.Drain();
    if (!keep) return;
  }
}

}  // namespace Pylonar::Link
