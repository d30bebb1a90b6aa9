// Keeps the GPU out of its low power states while a stream session encodes on it: the holder
// program pylonar-rovodad runs while at least one session holds a token, and before it first
// starts the graphics driver is given a profile for the holder that prefers full performance.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Pylonar::Sys {
class ProcessHandle;
}

namespace Pylonar::Companion {

// The graphics driver's application profiles, as far as the holder's profile needs them.
// Every call answers false on a driver failure.
class DriverProfiles {
 public:
  virtual ~DriverProfiles() = default;
  virtual bool Initialize() = 0;
  virtual bool OpenSession() = 0;  // create a session and load the settings
  virtual void CloseSession() = 0;
  // The profile that lists the application, or 0.
  virtual uint64_t FindApplication(const std::string& app) = 0;
  virtual uint64_t FindProfile(const std::string& name) = 0;
  virtual uint64_t CreateProfile(const std::string& name) = 0;
  virtual bool CreateApplication(uint64_t profile, const std::string& app) = 0;
  virtual bool DeleteProfile(uint64_t profile) = 0;
  // The power-management mode: `inProfile` when the value lies in the profile itself.
  virtual bool GetPowerMode(uint64_t profile, bool& inProfile, uint32_t& value) = 0;
  virtual bool SetPowerMode(uint64_t profile, uint32_t value) = 0;
  virtual bool Save() = 0;
};

// One for the program: the stream sessions share it, and a token keeps it alive.
class RovOdad : public std::enable_shared_from_this<RovOdad> {
 public:
  static constexpr const char* HolderFile = "pylonar-rovodad";
  static constexpr const char* ProfileName = "Pylonar GPU Hold";
  // The display report of a session whose encoder runs on the NVIDIA adapter starts so.
  static constexpr const char* EncoderPrefix = "NVENC";
  static constexpr const char* SettingKey = "GpuHold";

  struct Neighbours {
    // The holder program; empty: the one beside the program.
    std::filesystem::path holderPath;
    // The graphics driver's profiles; none: no profile is made.
    std::shared_ptr<DriverProfiles> driver;
    // How background work runs; none: on a thread of its own.
    std::function<void(std::function<void()>)> post;
  };
  explicit RovOdad(Neighbours neighbours);
  RovOdad(const RovOdad&) = delete;
  RovOdad& operator=(const RovOdad&) = delete;
  ~RovOdad();

  class User {
   public:
    explicit User(std::shared_ptr<RovOdad> hold) : hold_(std::move(hold)) {}
    ~User() { Dispose(); }
    // Releases this token's hold once; later calls do nothing.
    void Dispose();

   private:
    std::atomic<bool> disposed_{false};
    const std::shared_ptr<RovOdad> hold_;
  };

  // A token when the encoder is the one that needs the GPU held, else none (the hold is held
  // by a shared_ptr).
  std::unique_ptr<User> Hold(const std::string& encoderName);

  // For status and tests: the holder's process id (0 when none) and the count of tokens.
  int64_t HolderPid();
  int32_t HoldCount();

  std::string EnsureProfile();
  // This PC has an NVIDIA adapter for the holder to keep (`root`: where sysfs is found).
  static bool AdapterPresent(const std::filesystem::path& root = "/");

 private:
  void Start();
  void Release();
  bool HolderRuns() const;
  void KillHolder();

  std::mutex lock_;
  int32_t count_ = 0;
  std::unique_ptr<Sys::ProcessHandle> holder_;
  bool profileDone_ = false;
  const Neighbours neighbours_;
};

}  // namespace Pylonar::Companion
