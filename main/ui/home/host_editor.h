// The host editor: every member of a saved host on four pages (general, connection, options,
// SSH and terminal). Each field is checked with its message beside it; a failed save keeps the
// dialog open with everything typed. Secrets are held in the host and sealed by the vault when
// it writes the host.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QString>

#include "main/hosts/host.h"
#include "main/ssh/server_shell.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
class QWidget;

namespace Pylonar::UI {

class Modal;
class Switch;
class TagEditor;
class TextBlock;

class HostEditor {
 public:
  // Stores the host; what it throws is shown in the dialog, which stays open.
  using SaveFn = std::function<void(const Hosts::Host&)>;

  static constexpr int Width = 620;
  // Field keys (the host's JSON member names where there is one).
  // The host's option that keeps its SSH shells in a tmux session on the server (unset: the
  // setting decides).
  static constexpr const char* TmuxKeepOption = Ssh::TmuxKeep::HostOption;

  struct Keys {
    static constexpr const char* Name = "name";
    static constexpr const char* Address = "address";
    static constexpr const char* Port = "port";
    static constexpr const char* User = "user";
    static constexpr const char* Password = "password";
    static constexpr const char* Domain = "domain";
    static constexpr const char* AltAddress = "altAddress";
    static constexpr const char* AltPort = "altPort";
    static constexpr const char* Gateway = "gateway";
    static constexpr const char* GatewayPort = "gatewayPort";
    static constexpr const char* GatewayUser = "gatewayUser";
    static constexpr const char* GatewayDomain = "gatewayDomain";
    static constexpr const char* GatewayPassword = "gatewayPassword";
    static constexpr const char* WakeMac = "wakeMac";
    static constexpr const char* WakeTarget = "wakeTarget";
    static constexpr const char* WakePort = "wakePort";
    static constexpr const char* RemoteAppProgram = "remoteAppProgram";
    static constexpr const char* RemoteAppArgs = "remoteAppArgs";
    static constexpr const char* PrivateKey = "privateKey";
    static constexpr const char* PublicKey = "publicKey";  // the public line shown (read only)
    static constexpr const char* TerminalScale = "terminalScale";
    static constexpr const char* ConnectTimeout = "connectTimeout";
    static constexpr const char* KeepAlive = "keepAlive";
    static constexpr const char* StartText = "startText";
    static constexpr const char* Group = "group";
  };

  // `others` are the other saved hosts (jump-host choices), `tags` the vault's tags.
  HostEditor(QWidget* owner, const Hosts::Host& host, bool isNew, std::vector<Hosts::Host> others,
             std::vector<std::string> tags, SaveFn save = {});
  ~HostEditor();
  HostEditor(const HostEditor&) = delete;
  HostEditor& operator=(const HostEditor&) = delete;

  // Runs the dialog: the edited host, or none when cancelled. Without a save function the
  // caller stores the result; the home pane hands one that puts the host in the vault.
  std::optional<Hosts::Host> Run();

  // Checks every field and, when all are right, saves; false leaves the dialog as it is.
  bool TrySave();
  // The host the fields describe, or none (with the messages shown) when a field is wrong.
  std::optional<Hosts::Host> Collect();

  // The display name of an operating-system value.
  static std::string OsName(Hosts::HostOs os);

  Modal* Dialog() const;
  QWidget* Control(const std::string& key) const;
  QString ErrorOf(const std::string& key) const;
  QString SaveError() const;
  QTabWidget* Pages() const { return pages_; }
  TagEditor* Tags() const { return tags_; }
  QComboBox* ProtocolBox() const { return protocol_; }
  QComboBox* OsBox() const { return os_; }
  Switch* TmuxSwitch() const { return tmux_; }
  std::optional<Hosts::Host> Result() const { return result_; }

 private:
  QLineEdit* Line(const std::string& key, const std::string& value, const QString& hint = {}, bool secret = false);
  QWidget* Row(const QString& label, const std::string& key, QWidget* control, const QString& hint = {});
  void SetError(const std::string& key, const QString& text);
  QString Text(const std::string& key) const;
  void Build();
  QWidget* GeneralPage();
  QWidget* ConnectionPage();
  QWidget* OptionsPage();
  QWidget* SshPage();
  void LoadKeyFile();
  // Puts a new key pair's private text into the key box (asking first when a key is there).
  void MakeKey();
  // The public line of the key in the box, shown below it; none (with the reason beside the
  // box) when the box holds no key that opens.
  std::optional<std::string> PublicLineOfKey();
  // The comment of the public lines: this PC's name.
  static std::string KeyComment();

  Hosts::Host host_;
  bool isNew_;
  // The protocol the protocol box showed last (its system's default follows a change).
  Hosts::Protocol shownProtocol_ = Hosts::Protocol::RDP;
  std::vector<Hosts::Host> others_;
  std::vector<std::string> tagSuggestions_;
  SaveFn save_;
  QPointer<Modal> dialog_;
  QTabWidget* pages_ = nullptr;
  std::map<std::string, QWidget*> controls_;
  std::map<std::string, TextBlock*> errors_;
  std::map<std::string, int> pageOf_;
  int buildingPage_ = 0;
  QComboBox *protocol_ = nullptr, *os_ = nullptr, *icon_ = nullptr, *colour_ = nullptr, *jump_ = nullptr,
            *sessionMode_ = nullptr, *clipboard_ = nullptr, *drives_ = nullptr;
  Switch *favourite_ = nullptr, *wakeFirst_ = nullptr, *ask_ = nullptr, *localOnly_ = nullptr, *admin_ = nullptr,
         *sessionOn_ = nullptr, *terminalOn_ = nullptr, *tmux_ = nullptr;
  QPlainTextEdit* key_ = nullptr;
  QLineEdit* publicLine_ = nullptr;
  TagEditor* tags_ = nullptr;
  TextBlock* saveError_ = nullptr;
  std::optional<Hosts::Host> result_;
};

}  // namespace Pylonar::UI
