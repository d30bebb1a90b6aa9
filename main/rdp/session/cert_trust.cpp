/*
 * Remembers which certificate each RDP endpoint showed and decides whether a connection may go on.
 * ProbeHost resolves the route and has ProbeServer start a TLS handshake, during which Record
 * copies the certificate's details into the Probe. Decide then compares them with the stored
 * fingerprint, asks the person where needed, and stores what was accepted. Probing writes nothing
 * to the store, so it can run apart from the decision.
 */
#include "main/rdp/session/cert_trust.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "main/base/app.h"
#include "main/base/storage.h"
#include "main/rdp/session/routes.h"
#include "platform/net_socket/net_socket.h"
#include "platform/text.h"

namespace Pylonar::Rdp {

namespace {
std::filesystem::path StorePath() {
  static const std::filesystem::path path = Base::Storage::DataFolder() / CertTrust::FileName;
  return path;
}

std::string Digest(X509* cert, const EVP_MD* md) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!X509_digest(cert, md, buf, &n)) return {};
  return Sys::Hex(buf, n, true);
}

// The first common name of the subject, or empty when there is none. OpenSSL allocates the UTF-8
// text, so it is copied and then freed here.
std::string SubjectName(X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  int i = name ? X509_NAME_get_index_by_NID(name, NID_commonName, -1) : -1;
  if (i < 0) return {};
  ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, s);
  if (len < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  OPENSSL_free(utf8);
  return out;
}

// OpenSSL calls this for the certificates of the chain, and it can do so more than once for one of
// them. Depth 0 is the server's own, and Ok keeps the first record. It returns 1 each time so that
// the handshake goes on even with an unknown issuer; the judgement is left to Decide.
int Record(int, X509_STORE_CTX* ctx) {
  if (X509_STORE_CTX_get_error_depth(ctx) != 0) return 1;
  SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* probe = static_cast<CertTrust::Probe*>(SSL_get_app_data(ssl));
  X509* cert = X509_STORE_CTX_get_current_cert(ctx);
  if (probe && cert && !probe->Ok) {
    probe->Ok = true;
    probe->Subject = SubjectName(cert);
    probe->Sha256 = Digest(cert, EVP_sha256());
    probe->Sha1 = Digest(cert, EVP_sha1());
  }
  return 1;
}
}  // namespace

// A missing or unreadable file gives an empty object, so Get and Set can use the result without
// checks.
nlohmann::json CertTrust::Load() {
  std::ifstream in(StorePath(), std::ios::binary);
  if (!in) return nlohmann::json::object();
  std::stringstream text;
  text << in.rdbuf();
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return nlohmann::json::object();
  return j;
}

void CertTrust::Save(const nlohmann::json& object) { Base::Storage::WriteFileAtomic(StorePath(), object.dump()); }

std::optional<std::string> CertTrust::Get(const std::string& key) {
  auto j = Load();
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void CertTrust::Set(const std::string& key, const std::string& fingerprint) {
  auto j = Load();
  j[key] = fingerprint;
  Save(j);
}

// For example, "A1B2C3" becomes "A1:B2:C3".
std::string CertTrust::Whole(const std::string& f) {
  std::string out;
  for (size_t i = 0; i < f.size(); i += 2) {
    if (i) out += Separator;
    out += f.substr(i, 2);
  }
  return out;
}

CertTrust::Probe CertTrust::ProbeServer(const std::string& address, int32_t port, int32_t timeoutMs) {
  Probe probe;
  if (port < 1 || port > 65535) return probe;
  try {
    Sys::ConnectOptions o;
    o.timeoutMs = timeoutMs;
    Sys::Socket s = Sys::ConnectTcpHost(address, static_cast<uint16_t>(port), o);
    if (!s.Valid()) return probe;
    // SSL_connect reads and writes the socket itself and takes no time-out, so the limits are set
    // on the socket. 2500 ms becomes 2 s and 500000 microseconds.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(s.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(s.Fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // The X.224 connection request asking for TLS and CredSSP.
    static const uint8_t request[19] = {0x03, 0x00, 0x00, 0x13, 0x0E, 0xE0, 0x00, 0x00, 0x00, 0x00,
                                        0x00, 0x01, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00};
    if (!s.WriteAll(request, sizeof request, timeoutMs)) return probe;
    uint8_t head[4];
    if (!s.ReadExact(head, 4, timeoutMs)) return probe;
    // The length is big-endian and counts the four header bytes too: 0x0013 is 19, which leaves 15
    // to read.
    int length = (head[2] << 8) | head[3];
    if (length - 4 < 0 || length - 4 > 508) return probe;
    std::vector<uint8_t> rest(static_cast<size_t>(length - 4));
    // The size is tested first, so rest[7], byte 11 of the whole reply, exists when it is
    // compared.
    if (length - 4 < 15 || !s.ReadExact(rest.data(), rest.size(), timeoutMs) || rest[7] != 2) return probe;

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!ctx) return probe;
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, Record);
    // Declared after the context and the socket, so it is released before both.
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    if (!ssl) return probe;
    SSL_set_app_data(ssl.get(), &probe);
    SSL_set_fd(ssl.get(), s.Fd());
    // The server name extension carries host names only, so it is left out for IP addresses.
    if (!Sys::IsIpLiteral(address)) SSL_set_tlsext_host_name(ssl.get(), address.c_str());
    // A failed handshake is not an error here: Record may have filled the probe before the
    // failure, and Ok tells whether it did.
    if (SSL_connect(ssl.get()) == 1) SSL_shutdown(ssl.get());
  } catch (...) {
    return Probe{};
  }
  return probe;
}

// The key is built from the resolved route, so the stored entry belongs to the address and port
// actually probed.
std::optional<CertTrust::Seen> CertTrust::ProbeHost(const Hosts::Host& host, const PhoneRelay& relay) {
  Routes::Route route = Routes::Resolve(host, relay);
  if (!host.Gateway.empty()) return std::nullopt;
  Probe p = ProbeServer(route.Address, route.Port, ProbeMs);
  if (!p.Ok) return std::nullopt;
  return Seen{Key(route.Address, route.Port), p};
}

std::optional<bool> CertTrust::Decide(const Hosts::Host& host, const std::optional<Seen>& seen, const Asker* asker) {
  if (!seen) return false;
  auto stored = Get(seen->Key);
  const Probe& p = seen->Found;
  if (stored && *stored == p.Sha256) return true;
  // A stored value of 40 digits is a SHA-1 fingerprint. If it matches, nobody is asked and the
  // entry is replaced by the SHA-256 one below.
  bool sha1 = stored && stored->size() == 40 && Sys::AsciiIEquals(*stored, p.Sha1);
  if (!sha1) {
    if (!asker) return false;
    // A stored value that differs asks Changed, no stored value asks New. A callback that is not
    // set counts as a refusal, whereas a null asker returns false above.
    bool yes = stored ? (asker->Changed && asker->Changed(seen->Key, p.Subject, *stored, p.Sha256))
                      : (asker->New && asker->New(host.Title(), p.Subject, Whole(p.Sha256)));
    if (!yes) return std::nullopt;
  }
  Set(seen->Key, p.Sha256);
  return true;
}

}  // namespace Pylonar::Rdp
