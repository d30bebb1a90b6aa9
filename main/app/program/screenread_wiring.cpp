#include "main/app/program/screenread_wiring.h"

#include <QDesktopServices>
#include <QPointer>
#include <QUrl>

#include "main/app/program/phone_wiring.h"
#include "main/cloud/cloud_sync.h"
#include "main/macros/session/stream_ocr.h"
#include "main/phone/link/phone_service.h"
#include "main/phone/phone_notes.h"
#include "main/rdp/screen_reading.h"
#include "main/ui/screenread/local_screen_read.h"
#include "main/ui/shell/main_window.h"

namespace Pylonar {

namespace {

using Read = UI::LocalScreenRead;

// The phone link's phones as the result dialog sends to them. Texts go with the phone's
// clipboard flag; each send reports its outcome as a note.
class LinkPhones : public Read::Phones {
 public:
  explicit LinkPhones(std::shared_ptr<const ProgramPhone> phone) : phone_(std::move(phone)) {}

  std::vector<Phone> List() override {
    std::vector<Phone> out;
    auto link = phone_->Current();
    if (!link) return out;
    auto& roster = link->Roster();
    for (const auto& peer : roster.PhonePeers()) out.push_back({peer.Id, roster.DisplayName(peer), roster.IsNearby(peer)});
    return out;
  }
  void SendLink(const Phone& phone, const std::string& url) override {
    auto link = phone_->Current();
    if (auto peer = Find(link, phone)) link->Sends().SendUrl(*peer, url);
  }
  void SendText(const Phone& phone, const std::string& text) override {
    auto link = phone_->Current();
    if (auto peer = Find(link, phone)) link->Sends().SendText(*peer, text, false, true);
  }
  boost::signals2::connection OnOutcome(std::function<void(const Outcome&)> f) override {
    auto link = phone_->Current();
    if (!link) return {};
    return link->Notes().Noted.connect([f = std::move(f)](const Link::PhoneLink::Note& note) {
      if (note.kind == Link::PhoneLink::Note::Kind::Sent) f({true, note.Device, {}});
      else if (note.kind == Link::PhoneLink::Note::Kind::Failed) f({false, note.Device, note.Reason});
    });
  }

 private:
  static std::optional<Link::Peer> Find(const std::shared_ptr<Link::PhoneService>& link, const Phone& phone) {
    if (!link) return std::nullopt;
    for (auto& peer : link->Roster().PhonePeers())
      if (peer.Id == phone.Id) return peer;
    return std::nullopt;
  }

  std::shared_ptr<const ProgramPhone> phone_;
};

std::optional<std::vector<std::string>> RecognisedLines(const std::vector<uint8_t>& bgra, int width, int height) {
  auto words = Rdp::ScreenReading::OcrPixels(MacroUi::StreamOcr::Instance(), bgra, width, height);
  if (!words) return std::nullopt;
  return Rdp::ScreenReading::Lines(*words);
}

}  // namespace

std::function<void()> WireScreenRead(UI::MainWindow* window, std::function<Cloud::CloudSync*()> cloud,
                                     Codes::OtpStore* store, std::shared_ptr<const ProgramPhone> phone) {
  if (!window) return {};
  Read::Neighbours n;
  n.OcrLines = RecognisedLines;
  n.PhoneList = std::make_shared<LinkPhones>(std::move(phone));
  n.SignedIn = [cloud] {
    Cloud::CloudSync* c = cloud ? cloud() : nullptr;
    return c && c->IsSignedIn();
  };
  n.OpenUrl = [](const std::string& url) { return QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); };
  QPointer<UI::MainWindow> w(window);
  n.Notify = [w](const QString& text, const QString& glyph, int ms) {
    if (w) w->Notify(text, glyph, std::nullopt, ms);
  };
  n.Store = store;
  Read* reader = window->Keep(std::make_unique<Read>(window, std::move(n)));
  return [w, reader] {
    if (w) reader->Start();
  };
}

}  // namespace Pylonar
