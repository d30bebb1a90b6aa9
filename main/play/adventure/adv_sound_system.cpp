// The system's sound output as the program uses it: the sound module is opened on the first
// effect or track, not when the output is made. Without the module the adventure stays silent
// (an effect does nothing, a track does not open) and the log says why, once.
#include <mutex>

#include "main/base/app.h"
#include "main/play/adventure/adv_sound.h"
#include "main/play/adventure/adv_sound_module.h"
#include "platform/lazy_library.h"
#include "platform/paths.h"

namespace Pylonar::Play {

namespace {

constexpr int NoSoundModule = -1;

void LogLine(const char* line) { Base::App::Log(line); }

class ModuleSoundOut final : public AdvSoundOut {
 public:
  void PlayEffect(std::shared_ptr<const std::string> wav) override {
    if (auto* out = Out()) out->PlayEffect(std::move(wav));
  }
  int OpenMusic(const std::filesystem::path& file) override {
    auto* out = Out();
    return out ? out->OpenMusic(file) : NoSoundModule;
  }
  void CloseMusic() override {
    // Nothing plays before the module is opened.
    std::lock_guard hold(mu_);
    if (out_) out_->CloseMusic();
  }

 private:
  AdvSoundOut* Out() {
    std::lock_guard hold(mu_);
    if (!tried_) {
      tried_ = true;
      // The module stays loaded: the output it made runs threads of its code until it is gone.
      static Sys::LazyLibrary library((Sys::ProgramDir() / SoundModuleFile).string());
      std::string error;
      if (auto make = reinterpret_cast<MakeSoundOutFn>(library.Symbol(MakeSoundOutExport, error)))
        out_.reset(make(&LogLine));
      else
        Base::App::Log("Adventure: no sound: " + error);
    }
    return out_.get();
  }

  std::mutex mu_;
  bool tried_ = false;
  std::unique_ptr<AdvSoundOut> out_;
};

}  // namespace

std::unique_ptr<AdvSoundOut> SystemSoundOut() { return std::make_unique<ModuleSoundOut>(); }

}  // namespace Pylonar::Play
