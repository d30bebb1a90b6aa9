// The places the editor reads a document from and writes it back to.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "main/ssh/sftp/file_host.h"
#include "main/ssh/sftp/sftp_client.h"

namespace Pylonar::Sftp {

struct FileState {
  bool Exists = false;
  int64_t Size = 0;
  int64_t ModifiedMs = 0;  // Unix ms, UTC; 0 for a missing file
};

class EditorSource {
 public:
  virtual ~EditorSource() = default;
  virtual FileState Stat(const std::string& path) = 0;
  // Exactly the bytes read: fewer than `count` at the end of the file.
  virtual std::string ReadRange(const std::string& path, int64_t offset, int32_t count) = 0;
  virtual std::string ReadAll(const std::string& path) = 0;
  virtual void Write(const std::string& path, const std::string& bytes) = 0;
  virtual void Close() {}
  // Whether `e` is a refusal for lack of rights (on the server or on this PC).
  static bool IsDenied(const std::exception& e);
};

// A file on a host over SFTP, on a connection of its own opened through the file host; a
// connection that dropped is replaced by the next operation.
class SftpSource : public EditorSource {
 public:
  explicit SftpSource(std::shared_ptr<IFileHost> host) : host_(std::move(host)) {}
  ~SftpSource() override { Close(); }
  FileState Stat(const std::string& path) override;
  std::string ReadRange(const std::string& path, int64_t offset, int32_t count) override;
  std::string ReadAll(const std::string& path) override;
  void Write(const std::string& path, const std::string& bytes) override;
  void Close() override;
  SftpClient& Client();

 private:
  std::shared_ptr<IFileHost> host_;
  std::unique_ptr<SftpClient> client_;
};

// A file on this PC.
class LocalSource : public EditorSource {
 public:
  FileState Stat(const std::string& path) override;
  std::string ReadRange(const std::string& path, int64_t offset, int32_t count) override;
  std::string ReadAll(const std::string& path) override;
  // A new file is created; an existing one is replaced by a side file that has taken its
  // mode and owner, or written in place when the side file cannot be made or moved.
  void Write(const std::string& path, const std::string& bytes) override;
};

// Read-only bytes handed over by another window.
class MemorySource : public EditorSource {
 public:
  MemorySource(std::string label, std::string data, int64_t stampMs)
      : label_(std::move(label)), data_(std::move(data)), stampMs_(stampMs) {}
  const std::string& Label() const { return label_; }
  FileState Stat(const std::string&) override { return {true, static_cast<int64_t>(data_.size()), stampMs_}; }
  std::string ReadRange(const std::string& path, int64_t offset, int32_t count) override;
  std::string ReadAll(const std::string&) override { return data_; }
  void Write(const std::string& path, const std::string& bytes) override;

 private:
  std::string label_;
  std::string data_;
  int64_t stampMs_;
};

}  // namespace Pylonar::Sftp
