// The real program under Xvfb with openbox: the saved-computers panel beside the home pane
// in the dark and light looks, and the quick-open palette from the title bar's new-tab button;
// the screenshots stay in the build folder.
#include <signal.h>

#include <QImage>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "main/ui/home/program_on_xvfb.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace fs = std::filesystem;

namespace {

using Hosts::Host;

class VaultInTheProgram : public Tests::ProgramOnXvfb {
 protected:
  void SetUp() override {
    if (!StartDisplay()) GTEST_SKIP() << Why();
    // An English person with saved hosts in two groups, two systems, tags and a pin.
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    Hosts::Vault vault;
    auto add = [&](std::string name, std::string address, std::string group, std::vector<std::string> tags,
                   Hosts::HostOs os, Hosts::Protocol protocol, bool pinned, int64_t agoMs) {
      Host h;
      h.Name = std::move(name);
      h.Address = std::move(address);
      h.Group = std::move(group);
      h.Tags = std::move(tags);
      h.Os = os;
      h.Protocol = protocol;
      if (protocol == Hosts::Protocol::SSH) {
        h.Port = 22;
        h.User = "ops";
      }
      h.Favourite = pinned;
      h.Colour = static_cast<int32_t>(vault.Hosts().size() % 8) + 1;
      h.LastConnected = agoMs ? Sys::UnixMs() - agoMs : 0;
      vault.Put(h);
    };
    add("Living room PC", "192.168.0.20", "Home", {"media"}, Hosts::HostOs::WINDOWS, Hosts::Protocol::RDP, true, 3 * 3600000LL);
    add("Build server", "build.example.lan", "Work", {"ci", "linux", "fast"}, Hosts::HostOs::LINUX, Hosts::Protocol::SSH,
        false, 0);
    add("Web 1", "web1.example.lan", "Work", {"web"}, Hosts::HostOs::LINUX, Hosts::Protocol::SSH, false, 86400000LL);
    add("Studio Mac", "studio.local", "Home", {}, Hosts::HostOs::MAC, Hosts::Protocol::VNC, false, 0);
    add("Office desk", "10.0.4.12", "", {"work"}, Hosts::HostOs::WINDOWS, Hosts::Protocol::RDP, false, 600000);
  }
  // Distinct colours in the left column, where the panel stands.
  static size_t PanelColours(const QImage& shot) {
    std::set<QRgb> colours;
    for (int y = 90; y < 720; y += 2)
      for (int x = 45; x < 330; x += 2) colours.insert(shot.pixel(x, y) & 0xFFFFFF);
    return colours.size();
  }
};

}  // namespace

TEST_F(VaultInTheProgram, PanelAndQuickOpenInTheDarkLook) {
  StartProgram();
  QImage shot = Shot("vault-panel-dark");
  EXPECT_GT(PanelColours(shot), 60u) << "the panel column looks empty";
  // The new-tab button of the title bar opens the palette; typing narrows it.
  X({"mousemove", "167", "60"});
  X({"click", "1"});
  ASSERT_TRUE(Shown("^Quick open$")) << program_.Log();
  Settle();
  Type("web");
  QImage palette = Shot("quick-open-dark");
  EXPECT_NE(palette, shot);
  Keys("Escape");
  ASSERT_TRUE(Gone("^Quick open$"));
  EndProgram();
}

// The panel's title is the design's heading: in the camp design its wooden sign.
TEST_F(VaultInTheProgram, TheTitleIsTheCampDesignsSign) {
  Base::Prefs::SetString("design", "camp");
  StartProgram();
  QImage shot = Shot("vault-panel-camp");
  int wood = 0;
  for (int y = 90; y < 160; ++y)
    for (int x = 45; x < 250; ++x) {
      const QColor c = shot.pixelColor(x, y);
      wood += c.red() > 120 && c.red() > c.blue() + 60 && c.green() > c.blue() + 20;
    }
  EXPECT_GT(wood, 1500) << "the sign's warm wood";
  EndProgram();
}

TEST_F(VaultInTheProgram, CompactPanelInTheLightLook) {
  Base::Prefs::SetString(Base::Prefs::ThemeModeKey, Base::Prefs::LightMode);
  Base::Prefs::SetString("vaultStyle", "compact");
  StartProgram();
  QImage shot = Shot("vault-panel-light-compact");
  EXPECT_GT(qGray(shot.pixel(700, 690)), 150) << "the light look";
  EXPECT_GT(PanelColours(shot), 60u) << "the panel column looks empty";
  EndProgram();
}

}  // namespace Pylonar
