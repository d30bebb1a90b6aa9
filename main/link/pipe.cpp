#include "main/link/pipe.h"

#include "main/link/link_errors.h"

namespace Pylonar::Link {

SocketPipe::SocketPipe(std::shared_ptr<TcpClient> client, bool fromOutside)
    : client_(std::move(client)), fromOutside_(fromOutside) {
  if (client_) {
    if (auto remote = client_->Remote()) peerAddress_ = remote->address;
    client_->SetBufferBytes(SocketBufferBytes);
  }
}

SocketPipe::~SocketPipe() { Dispose(); }

size_t SocketPipe::Read(void* buf, size_t n) {
  if (!client_) return 0;
  return client_->Read(buf, n);
}

void SocketPipe::Write(const void* buf, size_t n) {
  if (!client_) throw IoError("The connection is closed.");
  client_->WriteAll(buf, n);
}

void SocketPipe::WriteV(const iovec* pieces, size_t count) {
  if (!client_) throw IoError("The connection is closed.");
  client_->WriteAllV(pieces, count);
}

void SocketPipe::KeepAlive() {
  if (!client_ || client_->Disposed()) throw ObjectDisposed("The connection was already closed.");
  client_->SetReceiveTimeoutMs(0);
  client_->SetKeepAlive();
}

bool SocketPipe::IsClosed() { return !client_ || !client_->Connected(); }

void SocketPipe::Dispose() {
  if (client_) client_->Dispose();
}

}  // namespace Pylonar::Link
