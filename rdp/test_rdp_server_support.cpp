/*
 * Provides a small TLS-only RDP server that runs inside the test process, with hooks for the test
 * to act on the connected client. Open makes a certificate and binds a free loopback port; Serve
 * then blocks its calling thread until told to stop. An accepted peer passes from the FreeRDP
 * callback to Serve through the listener's param1, and ServeOne runs it to its end before the next
 * is taken. The Neighbours hooks are called on that same thread.
 */
#include "rdp/test_rdp_server_support.h"

#include <freerdp/channels/channels.h>
#include <freerdp/channels/wtsvc.h>
#include <freerdp/freerdp.h>
#include <freerdp/listener.h>
#include <freerdp/peer.h>
#include <freerdp/settings.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <winpr/wtsapi.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>

#include "testsupport/helpers.h"
#include "testsupport/test_env.h"

namespace Pylonar::Tests {

namespace {

// Each step runs only if the one before succeeded, since a failed step leaves f null and ok false.
// Both OpenSSL objects are freed on either outcome.
bool MakeCertificate(const std::string& certFile, const std::string& keyFile) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) return false;
  X509* x = X509_new();
  // X.509 counts versions from zero, so 2 means version 3.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from one minute ago until one day from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  // This pointer belongs to the certificate: the entry added below lands in it directly, and the
  // name must not be freed.
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("pylonar-test"), -1,
                             -1, 0);
  // Issuer equals subject, which makes it self-signed. The signature covers these fields, so
  // signing comes after they are all set.
  X509_set_issuer_name(x, name);
  bool ok = X509_sign(x, key, EVP_sha256()) > 0;
  FILE* f = ok ? std::fopen(certFile.c_str(), "w") : nullptr;
  ok = f != nullptr && PEM_write_X509(f, x) == 1;
  if (f != nullptr) std::fclose(f);
  f = ok ? std::fopen(keyFile.c_str(), "w") : nullptr;
  ok = f != nullptr && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (f != nullptr) std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(key);
  return ok;
}

void ServeOne(freerdp_peer* client, const std::atomic<bool>& stop, const std::string& cert, const std::string& key,
              TestRdpListener::Neighbours& neighbours) {
  // Set before the context is created, so hooks and callbacks can get from the peer to their
  // owner.
  client->ContextExtra = neighbours.owner;
  if (!freerdp_peer_context_new(client)) {
    freerdp_peer_free(client);
    return;
  }
  rdpSettings* settings = client->settings;
  freerdp_settings_set_string(settings, FreeRDP_CertificateFile, cert.c_str());
  freerdp_settings_set_string(settings, FreeRDP_PrivateKeyFile, key.c_str());
  freerdp_settings_set_bool(settings, FreeRDP_RdpSecurity, FALSE);
  freerdp_settings_set_bool(settings, FreeRDP_TlsSecurity, TRUE);
  freerdp_settings_set_bool(settings, FreeRDP_NlaSecurity, FALSE);
  freerdp_settings_set_uint32(settings, FreeRDP_ColorDepth, 32);
  client->PostConnect = [](freerdp_peer*) -> BOOL { return TRUE; };
  client->Activate = [](freerdp_peer*) -> BOOL { return TRUE; };
  // Runs after the defaults and before Initialize, so a test can replace settings or callbacks
  // while they still count.
  if (neighbours.prepare) neighbours.prepare(client);
  client->Initialize(client);
  HANDLE vcm = WTSOpenServerA(reinterpret_cast<LPSTR>(client->context));
  while (!stop && vcm != nullptr) {
    HANDLE peerHandles[40];
    // Asks for at most 32 of the 40 slots, which leaves room for the channel manager's handle.
    DWORD count = client->GetEventHandles(client, peerHandles, 32);
    if (count == 0) break;
    peerHandles[count++] = WTSVirtualChannelManagerGetEventHandle(vcm);
    // The 20 ms limit lets stop and tick have their turn even when the client is silent.
    WaitForMultipleObjects(count, peerHandles, FALSE, 20);
    if (!client->CheckFileDescriptor(client)) break;
    // Bytes already inside the TLS layer show on no handle: read them now.
    bool failed = false;
    // The bound keeps a client that never stops sending from shutting out the stop check and tick.
    for (int i = 0; i < 10000 && client->HasMoreToRead != nullptr && client->HasMoreToRead(client); ++i) {
      if (!client->CheckFileDescriptor(client)) {
        failed = true;
        break;
      }
    }
    if (failed || !WTSVirtualChannelManagerCheckFileDescriptor(vcm)) break;
    if (client->DrainOutputBuffer != nullptr) client->DrainOutputBuffer(client);
    if (neighbours.tick && !neighbours.tick(client, vcm)) break;
  }
  // Called while the channel manager and context still exist, so the hook can let go of what it
  // took from them. It runs even if the manager never opened.
  if (neighbours.done) neighbours.done();
  if (vcm != nullptr) WTSCloseServer(vcm);
  client->Disconnect(client);
  freerdp_peer_context_free(client);
  freerdp_peer_free(client);
}

}  // namespace

TestRdpListener::~TestRdpListener() {
  if (listener_ != nullptr) {
    listener_->Close(listener_);
    freerdp_listener_free(listener_);
  }
}

bool TestRdpListener::Open(const char* name, std::string& why) {
  const auto dir = MakeTempDir(name);
  certFile_ = (dir / "server.crt").string();
  keyFile_ = (dir / "server.key").string();
  if (!MakeCertificate(certFile_, keyFile_)) {
    why = "could not make a test certificate";
    return false;
  }
  // A static local, so the table is registered once per process and later listeners reuse the
  // result.
  static const bool wtsApi = WTSRegisterWtsApiFunctionTable(FreeRDP_InitWtsApi());
  if (!wtsApi) {
    why = "FreeRDP's channel server interface is not available";
    return false;
  }
  listener_ = freerdp_listener_new();
  if (listener_ == nullptr) {
    why = "no FreeRDP listener";
    return false;
  }
  // A captureless lambda is needed for a C function pointer, so the peer travels in param1 instead
  // of a capture.
  listener_->PeerAccepted = [](freerdp_listener* l, freerdp_peer* peer) -> BOOL {
    // One client at a time, served on the listener's thread.
    l->param1 = peer;
    return TRUE;
  };
  // Port 0: the system gives the listener a free port, read back from its socket.
  if (listener_->Open(listener_, "127.0.0.1", 0)) {
    void* fds[8] = {};
    int count = 0;
    if (listener_->GetFileDescriptor(listener_, fds, &count) && count > 0) {
      sockaddr_in bound{};
      socklen_t len = sizeof bound;
      const int fd = static_cast<int>(reinterpret_cast<intptr_t>(fds[0]));
      // The port arrives in network byte order. Failure at any of these nested steps leaves port_
      // unassigned, so the single zero test below covers them.
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) port_ = ntohs(bound.sin_port);
    }
  }
  if (port_ == 0) {
    why = "the test server could not listen on its port";
    return false;
  }
  return true;
}

void TestRdpListener::Serve(const std::atomic<bool>& stop, Neighbours& neighbours) {
#if defined(__SANITIZE_ADDRESS__)
  // FreeRDP 2's server keeps its certificate and key for good; what this thread allocates is
  // the test server's, not the library's under test.
  __lsan_disable();
#endif
  while (!stop) {
    HANDLE handles[32];
    const DWORD n = listener_->GetEventHandles(listener_, handles, 32);
    if (n == 0) break;
    WaitForMultipleObjects(n, handles, FALSE, 50);
    // New connections are accepted in this call, which is where PeerAccepted fills param1.
    if (!listener_->CheckFileDescriptor(listener_)) break;
    auto* client = static_cast<freerdp_peer*>(listener_->param1);
    if (client == nullptr) continue;
    // Cleared first, because ServeOne frees the peer and the next pass must not pick it up again.
    listener_->param1 = nullptr;
    ServeOne(client, stop, certFile_, keyFile_, neighbours);
  }
#if defined(__SANITIZE_ADDRESS__)
  __lsan_enable();
#endif
}

}  // namespace Pylonar::Tests
