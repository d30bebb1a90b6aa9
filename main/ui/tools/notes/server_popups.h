// Messages Pylonar's service publishes, shown as a dialog with a title, an optional
// picture, a text and buttons, at most one per run. A record in the settings remembers per
// message whether and when it was shown and whether the person asked not to see it again; the
// service is told when a message was shown and how it was closed. Links and pictures are used
// only from the service's own https address.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDate>
#include <nlohmann/json.hpp>

class QWidget;

namespace Pylonar::UI {

class Modal;

class ServerPopups {
 public:
  static constexpr const char* SettingKey = "shownPopups";
  static constexpr const char* AllowedPrefix = "https://pylonar.app/";
  static constexpr int64_t LateMs = 8000;
  static constexpr int64_t PictureTimeoutMs = 8000;
  static constexpr size_t MaxPictureBytes = 6'291'456;
  static constexpr int64_t NewInstallMs = 3LL * 86'400'000;
  static constexpr int DialogWidth = 640;
  // Frequencies, action words and button markers of the service's messages.
  static constexpr const char* NewInstalls = "new";
  static constexpr const char* Always = "always";
  static constexpr const char* Daily = "daily";
  static constexpr const char* Once = "once";
  static constexpr const char* LinkAction = "link";
  static constexpr const char* OffAction = "off";
  static constexpr const char* NoAction = "none";
  static constexpr const char* Never = "never";
  static constexpr const char* Today = "today";
  static constexpr const char* CloseMarker = "close";
  static constexpr const char* ActionMarker = "action";
  static constexpr const char* ShownMarker = "shown";

  struct Shown {
    std::string Id, Freq, Title, Body, ButtonText, Action, Link;
    std::optional<std::vector<uint8_t>> Image;
    std::vector<std::string> Buttons;
    std::string ImageUrl;
    bool operator==(const Shown&) const = default;
  };

  struct Services {
    std::function<std::optional<std::string>()> popupsJson;  // blocking
    std::function<void(const std::string& id, const std::string& event)> popupEvent;
    // The picture's bytes (blocking; none on any failure).
    std::function<std::optional<std::vector<uint8_t>>(const std::string& url)> fetch;
    std::function<void(std::function<void()>)> work, post;
    std::function<int64_t()> tickMs;
    // How long ago this program was first set up here (ms); none when unknown.
    std::function<std::optional<int64_t>()> installAgeMs;
    std::function<QDate()> today;
  };

  // The whole check (UI thread); the list is asked for and the picture fetched off it.
  static void Check(QWidget* window, std::function<bool()> mayShow, Services services);
  // The run's state again (tests).
  static void ResetRun();

  // The first message of a list text that qualifies now; none for every other case.
  static std::optional<Shown> FirstToShow(const std::string& listText, const std::string& language, const QDate& today,
                                          std::optional<int64_t> installAgeMs);
  static bool ShouldShow(const std::string& id, const std::string& freq, const QDate& today,
                         std::optional<int64_t> installAgeMs);
  static void MarkShown(const std::string& id, const std::string& state);
  static nlohmann::json Record();
  static std::string DateText(const QDate& day);
  static std::string LangText(const nlohmann::json& node, const std::string& language);
  // An address of the service's own (https, its host, nothing around the prefix).
  static bool Allowed(const std::string& url);
  // Whether an answer is taken as the picture.
  static bool PictureFits(long status, std::optional<uint64_t> declared, size_t bodyBytes);

  static Modal* Make(QWidget* owner, const Shown& message, Services services, const QDate& today);
};

}  // namespace Pylonar::UI
