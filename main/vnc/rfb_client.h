// The RFB (VNC) client: one object drives one connection. It connects over TCP, negotiates the
// protocol version (3.3, 3.7, 3.8) and a security type (None, VNC authentication, VeNCrypt with
// TLS, Apple Diffie-Hellman), then runs the message loop on the calling thread, decoding
// framebuffer updates into a 32-bit framebuffer it owns and telling its owner what changed
// through `IListener`. Keys, pointer, clipboard and desktop-size requests go the other way from
// any thread under one write lock. Every length the server sends is bounded before anything is
// allocated for it. Plain C++, no Qt.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Pylonar::Vnc {

// An I/O failure of the connection, by kind, so that owners can classify it (retry on time-out
// and socket errors, not on a server that closed the connection).
class IoError : public std::runtime_error {
 public:
  enum class Cause { Socket, Timeout, EndOfStream, Other };
  IoError(Cause cause, const std::string& message) : std::runtime_error(message), cause_(cause) {}
  Cause GetCause() const { return cause_; }

 private:
  Cause cause_;
};

// Kinds of RfbException (each text differs from the others; empty for protocol violations).
namespace RfbKind {
inline constexpr const char* Timeout = "Timeout";
inline constexpr const char* Handshake = "Handshake";
inline constexpr const char* Security = "Security";
inline constexpr const char* Encryption = "Encryption";
inline constexpr const char* Auth = "Auth";
inline constexpr const char* NeedPassword = "NeedPassword";
inline constexpr const char* Tls = "Tls";
}  // namespace RfbKind

// How an owner wants the client to behave.
struct RfbOptions {
  // Offer the JPEG encoding list when a quality is set (the VNC view does; other owners get
  // the lossless list).
  bool offerJpeg = true;
  // VeNCrypt Plain (256) sends the user name and password unencrypted; it is used only when
  // the owner allows it for this host.
  bool allowPlainCredentials = false;
  // Replaces the announced encoding list (tests and benchmarks pin one encoding this way).
  std::optional<std::vector<int32_t>> encodings;
};
class RfbClient {
 public:
  class RfbException : public IoError {
   public:
    RfbException(const std::string& message, bool authFailed = false, std::string kind = {})
        : IoError(kind == RfbKind::Timeout ? Cause::Timeout : Cause::Other, message),
          AuthFailed(authFailed),
          Kind(std::move(kind)) {}
    bool AuthFailed;
    std::string Kind;
  };

  // The owner's callbacks, all called on the thread that runs `Run`.
  class IListener {
   public:
    virtual ~IListener() = default;
    virtual void Connected(const std::string& desktopName, int width, int height) = 0;
    // The framebuffer was replaced by a zero-filled one of the new size.
    virtual void Resized(int width, int height) = 0;
    // Once per update: the bounding box of its pixel rectangles (already in the framebuffer).
    virtual void Damaged(int x, int y, int width, int height) = 0;
    // A new cursor image (0xAARRGGBB, row-major), or none (null, all 0) for an empty cursor.
    virtual void Cursor(const uint32_t* pixels, int width, int height, int hotX, int hotY) = 0;
    virtual void Clipboard(const std::string& text) = 0;
    // Decodes one JPEG image to 0xAARRGGBB pixels (row-major, the image's own size), or none.
    // Called only for an image whose header gives the size of its rectangle.
    virtual std::optional<std::vector<uint32_t>> DecodeJpeg(const uint8_t* data, size_t size) = 0;
  };

  // Decides over a VeNCrypt server certificate by its SHA-256 fingerprint (64 upper-case hex
  // digits) and its DER bytes.
  using CertificateCheck = std::function<bool(const std::string& fingerprint)>;

  using Options = RfbOptions;


  RfbClient(std::string host, int port, std::string userName, std::string password, IListener* listener,
            CertificateCheck certificateCheck = {}, Options options = {});
  ~RfbClient();
  RfbClient(const RfbClient&) = delete;
  RfbClient& operator=(const RfbClient&) = delete;

  // Connects, handshakes and runs the message loop until the connection ends. Returns normally
  // when `Close` ended it, else throws the error that ended it (IoError or RfbException).
  void Run();
  // `Run` over a stream socket the caller connected (the client takes it over and closes it).
  void RunOnSocket(int fd);
  // Any thread, any state: ends the connection; a blocked `Run` returns normally.
  void Close();

  void SetQuality(int level);
  void SendKey(uint32_t keysym, bool down);
  void SendPointer(int x, int y, int buttonMask);
  void SetDesktopSize(int width, int height);
  void SendClipboard(const std::string& text);

  // Read-only state. The framebuffer is written by the reader only; owners read it inside the
  // `Resized` and `Damaged` callbacks.
  const std::string& Address() const { return host_; }
  int Port() const { return port_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  const std::string& DesktopName() const { return desktopName_; }
  const uint32_t* Framebuffer() const { return framebuffer_.data(); }
  bool CanResize() const { return canResize_; }
  bool IsConnected() const { return connected_; }
  int Quality() const { return quality_; }
  int64_t BytesReceived() const { return bytesReceived_; }
  int64_t BytesSent() const { return bytesSent_; }
  // Rectangles decoded so far per encoding number (statistics for tests and benchmarks).
  int64_t RectCount(int32_t encoding) const;

  // Bounds on what the server may make this client allocate.
  static constexpr int MaxSide = 16384;
  static constexpr int64_t MaxPixels = 64LL * 1024 * 1024;
  static constexpr int MaxCursorSide = 512;
  static constexpr uint32_t MaxText = 65536;
  // Apple Diffie-Hellman keys longer than this (8192 bits) are refused: real servers send 128
  // or 256 bytes, and the key work grows with the cube of the length.
  static constexpr int MaxDhKeyBytes = 1024;
  static constexpr uint32_t MaxCutText = 16u * 1024 * 1024;
  static constexpr uint32_t MaxClipboardText = 1024 * 1024;

  // The encoding lists of the two modes (exposed for tests).
  static std::vector<int32_t> LosslessEncodings();
  static std::vector<int32_t> JpegEncodings(int quality);
  // The VNC authentication response to a 16-byte challenge.
  static std::vector<uint8_t> VncAuthResponse(const std::string& password, const uint8_t challenge[16]);

  class Stream;
  class Inflater;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string host_;
  int port_;
  std::string userName_;
  std::string password_;
  IListener* listener_;
  CertificateCheck certificateCheck_;
  Options options_;

  std::vector<uint32_t> framebuffer_;
  std::string desktopName_;
  std::atomic<int> width_{0}, height_{0};
  std::atomic<int> quality_{-1};
  std::atomic<bool> closing_{false}, canResize_{false}, connected_{false}, extendedClipboard_{false};
  std::atomic<int64_t> bytesReceived_{0}, bytesSent_{0};
  std::mutex writeLock_;
  std::mutex pendingLock_;
  std::optional<std::string> pendingClipboard_;
  mutable std::mutex statsLock_;
  std::map<int32_t, int64_t> rectCounts_;

  // Reading.
  void ReadFully(void* buffer, size_t count);
  uint8_t ReadU8();
  uint16_t ReadU16();
  int32_t ReadU32();
  void Skip(uint64_t count);
  std::string ReadBoundedText(uint32_t length, uint32_t cap);
  std::string ReadReason();
  // Runs `work` on a thread of its own; true when it finished, false when `Close` came first
  // (the work then finishes unobserved, so it must hold everything it touches).
  bool RunUnlessClosed(std::function<void()> work);
  // Writing.
  void Send(const std::vector<uint8_t>& message, bool handshake = false);
  void SendFromOwner(const std::vector<uint8_t>& message);

  void Handshake();
  uint8_t ChooseSecurity(const std::vector<uint8_t>& offered);
  void RunSecurity(int type, int minor);
  void VncAuth();
  void AppleDh();
  void VeNCrypt();
  void StartTls(bool anonymous);
  void ReadSecurityResult(bool asV38);
  void MessageLoop();
  void SendEncodings();
  void SendUpdateRequest(bool incremental);

  // Decoding.
  bool ReadUpdate();
  void Resize(int width, int height);
  void DecodeRaw(int x, int y, int w, int h);
  void DecodeCopyRect(int x, int y, int w, int h);
  void DecodeHextile(int x, int y, int w, int h);
  void DecodeTight(int x, int y, int w, int h);
  void DecodeZrle(int x, int y, int w, int h);
  void DecodeCursor(int hotX, int hotY, int w, int h);
  void ReadTightData(int stream, size_t n, std::vector<uint8_t>& out);
  size_t InflateZrle(uint32_t length, uint64_t maxOut);
  uint32_t ReadCompactLength();
  void Fill(int x, int y, int w, int h, uint32_t colour);

  // Clipboard.
  void ReadServerCutText();
  void HandleExtendedClipboard(const std::vector<uint8_t>& data);
  void SendExtended(uint32_t flags, const std::vector<uint8_t>& payload);
  void ProvideText(const std::string& text);
};

// Decodes a JPEG image to 0xFFRRGGBB pixels with libturbojpeg; none on malformed data or an
// image larger than `maxPixels`.
std::optional<std::vector<uint32_t>> DecodeJpegPixels(const uint8_t* data, size_t size, int* width = nullptr,
                                                      int* height = nullptr, int64_t maxPixels = RfbClient::MaxPixels);

// Clipboard text helpers of the extended exchange.
std::string ToCrLf(const std::string& text);
std::string FromCrLf(const std::string& text);

}  // namespace Pylonar::Vnc
