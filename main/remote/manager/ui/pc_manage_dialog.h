// The PC manager of a linked PC: one dialog with a header (status dot, status line, power
// buttons), a row of notices, the page selector with its pages, and the problem panel that
// stands in for the pages while the PC cannot be managed. What it shows comes from its
// PcManager (the background side); every render runs on the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>
#include <QPointer>
#include <QString>

#include "main/remote/manager/pc_manager.h"
#include "main/remote/manager/ui/pc_power_choice.h"
#include "main/remote/manager/ui/pc_process_controls.h"
#include "main/hosts/host.h"
#include "main/kit/tone.h"

class QHBoxLayout;
class QVBoxLayout;
class QWidget;
class QStackedWidget;
class QPushButton;
class QLineEdit;
class QComboBox;

namespace Pylonar::UI {

class Modal;
class Segment;
class TextBlock;
class CardFrame;

class PcManageDialog {
 public:
  using Json = nlohmann::json;
  static constexpr int Width = 780;
  static constexpr int ToastMs = 4500;

  // What the dialog uses of the main window and the saved hosts, one concern each.
  struct Services {
    std::function<void(const QString& text, const QString& glyph, int durationMs)> Notify;
    std::function<std::vector<Hosts::Host>()> SavedHosts;
    std::function<void(const Hosts::Host&)> PutHost;
    // Sends the Wake-on-LAN packet for the host and says so.
    std::function<void(const Hosts::Host&)> WakeHost;
    // Opens a stream of the PC that shows one program: a pinned app's id, else a process's
    // file name, and the label to show.
    std::function<void(const std::string& appId, const std::string& process, const std::string& label)> StreamApp;
    // Told the PC's id after every reply of the manager (the line to it stays open).
    Companion::PcManageClient::UsedHook LineUsed;
  };

  PcManageDialog(Services services, QWidget* owner, Link::Peer peer, std::string name,
                 Companion::PcManageClient::Opener opener);
  ~PcManageDialog();
  PcManageDialog(const PcManageDialog&) = delete;
  PcManageDialog& operator=(const PcManageDialog&) = delete;

  // Shows the dialog and returns once it has closed.
  void Show();
  // The same without waiting (the window stays open until closed): for tests and the demo,
  // which drive the dialog while it is open.
  void Open();

  // The page index last chosen in any PC manager; a new one opens on it.
  static int LastPage;
  // The person's message of a problem code.
  static QString ProblemText(const std::optional<std::string>& code);
  static bool Has(const std::optional<Json>& object, const std::string& name) {
    return Companion::PcManager::Has(object, name);
  }
  static std::optional<double> NumberIn(const std::optional<Json>& object, const char* key);
  static int64_t LongAt(const Json& object, const char* key);

  // The four statistics' colours.
  static Tone CpuTone();
  static const Tone MemTone, GpuTone, NetTone;

  // ---- for tests and the pages ----
  Modal* Frame() const { return frame_; }
  Companion::PcManager& Manager() { return *manager_; }
  Segment* PageSelector() const { return selector_; }
  QWidget* PagesGrid() const { return pagesGrid_; }
  QWidget* ProblemBox() const { return problemBox_; }
  QWidget* NoticesRow() const { return noticesRow_; }
  QWidget* HeaderActions() const { return headerActions_; }
  TextBlock* StatusText() const { return statusText_; }
  QWidget* DotHost() const { return dotHost_; }
  Tone DotTone() const;
  int ShownPage() const;
  bool HintDismissed = false;

  void RenderAll();
  void RenderState();
  void StatusLine();
  void RenderNotices();
  void RenderPower();
  void RenderOverview();
  void RenderPanels();
  void Retry();
  void Power(const std::string& kind, int delaySeconds, std::optional<QDateTime> clockTime);
  void RenderApps();
  void RenderProcs();
  void RenderSound();
  void RenderMons();
  void End(const std::string& name, const std::vector<int32_t>& pids, bool special);

  // The power page's choice.
  PcPowerChoice& PowerChoice() { return powerChoice_; }

  // The questions the dialog asks (tests answer them); default Dialogs::Ask.
  std::function<bool(const QString& title, const QString& message, const QString& confirm, bool danger)> Ask;
  // The custom delay's question: a clock time, or none when cancelled.
  std::function<std::optional<QDateTime>()> AskTime;
  // The colour of a program name's badge.
  static Tone NameColour(const QString& name);
  QWidget* PowerPanel() const { return powerPanel_; }
  QWidget* OverviewPanel() const { return overviewPanel_; }
  QWidget* AppsPanel() const { return appsPanel_; }
  QWidget* SoundPanel() const { return soundPanel_; }
  QWidget* MonitorsPanel() const { return monitorsPanel_; }

 private:
  void Build();
  void OnRender(Companion::PcManager::Render r);
  void ShowPage(int index);
  void HeaderButtons(bool connected, bool enabled);
  void Toast(const QString& text, const QString& glyph);
  void Send(const Json& body, const QString& label);
  // Runs on a worker: asks on the UI thread and waits for the answer (false once closed).
  bool AskFromWorker(const QString& title, const QString& message, const QString& confirm, bool danger);
  // On a worker: the request, and a toast for a problem or a broken exchange.
  void Job(std::function<void()> work);
  void PostUi(std::function<void()> action);
  void MonSet(const Json& id, const std::string& operation);
  void Shot(const Json& id, const QString& title);
  void PickPin();
  QWidget* StatTile(const QString& glyph, Tone tone, const QString& label, const QString& value,
                    const std::optional<QString>& sub, QWidget* spark);
  QWidget* ActionTile(const std::string& kind, const QString& glyph, Tone tone, bool enabled);
  QWidget* ChoiceChip(const QString& text, bool selected, bool enabled, std::function<void()> action);
  QWidget* VolumeRow(const QString& label, const std::string& target, int volume, bool muted, bool enabled);
  bool Permitted() const;
  // The PC's stream can show one of its programs and the program can open such a stream.
  bool StreamOffered() const;
  bool Connected() const;
  std::optional<Hosts::Host> FindWakeHost() const;
  std::vector<Hosts::Host> HostsOfThisPc() const;
  // Shortens the page and problem boxes when the dialog would be taller than its screen.
  void FitBoxes();

  Services services_;
  QPointer<QWidget> owner_;
  PcPowerChoice powerChoice_;
  std::unique_ptr<Companion::PcManager> manager_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  QPointer<Modal> frame_;
  TextBlock* statusText_ = nullptr;
  QWidget* dotHost_ = nullptr;
  QWidget* dot_ = nullptr;
  QWidget* headerActions_ = nullptr;
  QWidget* noticesRow_ = nullptr;
  QWidget* pagesGrid_ = nullptr;
  QWidget* problemBox_ = nullptr;
  QWidget* problemPanel_ = nullptr;
  QWidget* pageBox_ = nullptr;
  int screenHeight_ = 0;
  QStackedWidget* pageHost_ = nullptr;
  Segment* selector_ = nullptr;
  std::vector<std::pair<QString, QWidget*>> pages_;
  QWidget *overviewPanel_ = nullptr, *appsPanel_ = nullptr, *soundPanel_ = nullptr, *monitorsPanel_ = nullptr,
          *powerPanel_ = nullptr;
  std::optional<std::string> noticesKey_;
  // The process view's controls, made once with the dialog's frame.
  std::unique_ptr<PcProcessControls> processes_;
};

}  // namespace Pylonar::UI
