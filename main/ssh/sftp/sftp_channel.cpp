/*
 * Wraps a libssh channel as a byte stream: Write and Read move raw bytes, and Alive looks at the
 * link. These and the destructor first go through Channel(), which compares the client's Ends()
 * with the value noted at construction. Once they differ, the pointer is dropped for good and each
 * call reports failure.
 */
#include "main/ssh/sftp/sftp_channel.h"

namespace Pylonar::Sftp {

namespace {

// A channel of a connection that was ended since is gone (libssh freed it) and is not touched
// again.
class ChannelStream final : public PacketStream {
 public:
  ChannelStream(Ssh::SshClient& client, ssh_session session, ssh_channel channel)
      : client_(client), ends_(client.Ends()), session_(session), channel_(channel) {}
  ~ChannelStream() override {
    if (!Channel()) return;
    ssh_channel_close(channel_);
    ssh_channel_free(channel_);
  }

  bool Write(const std::string& bytes) override {
    if (!Channel()) return false;
    size_t done = 0;
    while (done < bytes.size()) {
      // libssh may take fewer bytes than offered: if 60 of 100 go out, the next call offers the 40
      // from offset 60.
      int n = ssh_channel_write(channel_, bytes.data() + done, static_cast<uint32_t>(bytes.size() - done));
      if (n == SSH_ERROR) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  int Read(char* out, size_t n, int timeoutMs) override {
    if (!Channel()) return -1;
    int got = ssh_channel_read_timeout(channel_, out, static_cast<uint32_t>(n), 0, timeoutMs);
    // Zero bytes count as a timeout only while the channel is open and not at its end; otherwise
    // the caller would wait out its deadline on an ended stream.
    if (got == SSH_ERROR || (got == 0 && (ssh_channel_is_eof(channel_) || !ssh_channel_is_open(channel_)))) return -1;
    return got;
  }

  bool Alive() override {
    if (!Channel() || !ssh_is_connected(session_) || !ssh_channel_is_open(channel_) || ssh_channel_is_eof(channel_))
      return false;
    // A look at the socket without waiting notices a link that went away.
    int rc = ssh_channel_poll_timeout(channel_, 0, 0);
    return rc != SSH_ERROR && rc != SSH_EOF && ssh_is_connected(session_);
  }

 private:
  ssh_channel Channel() {
    if (channel_ && client_.Ends() != ends_) channel_ = nullptr;
    return channel_;
  }

  Ssh::SshClient& client_;
  uint64_t ends_;
  ssh_session session_;
  ssh_channel channel_;
};

}  // namespace

std::unique_ptr<PacketStream> ChannelPacketStream(Ssh::SshClient& client, ssh_session session, ssh_channel channel) {
  return std::make_unique<ChannelStream>(client, session, channel);
}

}  // namespace Pylonar::Sftp
