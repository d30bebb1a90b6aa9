#include "main/link/rtc/connection.h"

#include <cstring>
#include <new>

#include "main/base/platform_hooks.h"

namespace Pylonar::Link::Rtc {
namespace {

std::mutex gReg;
std::map<int, std::shared_ptr<Peer>> gPeers;
std::map<int, std::shared_ptr<Chan>> gChans;
std::atomic<int> gNextId{1};

}  // namespace

void Log(const std::string& text) { Base::Platform::Log("WebRTC: " + text); }

Bytes Bytes::Copy(const void* data, size_t size) {
  if (size == 0) return {};
  void* block = std::malloc(size);
  if (!block) throw std::bad_alloc();
  std::memcpy(block, data, size);
  return Bytes(block, size);
}

Peer::~Peer() {
  Incoming.Close();  // a reader waiting for room lets go before its thread is joined
  if (Ssl) SSL_free(Ssl);  // frees the BIOs
  if (OutMethod) BIO_meth_free(OutMethod);
  if (InMethod) BIO_meth_free(InMethod);
  if (Ctx) SSL_CTX_free(Ctx);
  if (Cert) X509_free(Cert);
  if (Key) EVP_PKEY_free(Key);
  if (Context) g_main_context_unref(Context);
}

int NextId() { return gNextId++; }

std::shared_ptr<Peer> FindPeer(int id) {
  std::lock_guard lock(gReg);
  auto it = gPeers.find(id);
  return it == gPeers.end() ? nullptr : it->second;
}

std::shared_ptr<Chan> FindChan(int id) {
  std::lock_guard lock(gReg);
  auto it = gChans.find(id);
  return it == gChans.end() ? nullptr : it->second;
}

void AddPeer(const std::shared_ptr<Peer>& p) {
  std::lock_guard lock(gReg);
  gPeers[p->Id] = p;
}

void AddChan(const std::shared_ptr<Chan>& c) {
  std::lock_guard lock(gReg);
  gChans[c->Id] = c;
}

void RemoveChan(int id) {
  std::lock_guard lock(gReg);
  gChans.erase(id);
}

void RemovePeer(int pc) {
  std::lock_guard lock(gReg);
  gPeers.erase(pc);
  for (auto it = gChans.begin(); it != gChans.end();) it = it->second->Pc == pc ? gChans.erase(it) : std::next(it);
}

std::vector<int> ChannelsOf(int pc) {
  std::vector<int> ids;
  std::lock_guard lock(gReg);
  for (auto& [id, c] : gChans)
    if (c->Pc == pc) ids.push_back(id);
  return ids;
}

}  // namespace Pylonar::Link::Rtc
