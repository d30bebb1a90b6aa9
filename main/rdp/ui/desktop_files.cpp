#include "main/rdp/ui/desktop_files.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "main/base/app.h"
#include "main/rdp/remote_files.h"

namespace Pylonar::Rdp {

// The run's folder (made at the first paste) and the number of the last paste folder in it.
struct DesktopFiles::Folders {
  explicit Folders(std::filesystem::path r) : root(std::move(r)) {}

  // A new empty folder for one set; none when it cannot be made.
  std::optional<std::filesystem::path> Next() {
    std::lock_guard hold(lock);
    if (run.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(root, ec);
      DropEarlierRuns();
      std::string pattern = (root / (OwnPrefix() + "XXXXXX")).string();
      if (!::mkdtemp(pattern.data())) {
        Base::App::Log(std::string("rdp clipboard: no folder for pasted files") + Base::App::LogSeparator + root.string());
        return std::nullopt;
      }
      run = pattern;
    }
    std::filesystem::path folder = run / std::to_string(++count);
    if (::mkdir(folder.c_str(), 0700) != 0) return std::nullopt;
    return folder;
  }

  // The folders earlier runs left: their clipboard data went with their program, so no paste
  // can name them any more (one program per user). A run has one folder for each desktop side
  // it made (the program's RDP views and the power routes' background sessions each have one),
  // all named after its process: those stay, as programs may still read what was pasted there.
  void DropEarlierRuns() const {
    std::error_code ec;
    const std::string own = OwnPrefix();
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(RunPrefix, 0) != 0 || name.rfind(own, 0) == 0) continue;
      if (!entry.is_directory(ec) || entry.is_symlink(ec)) continue;
      std::filesystem::remove_all(entry.path(), ec);
    }
  }

  // The start of the names of this process's run folders.
  static std::string OwnPrefix() { return std::string(RunPrefix) + std::to_string(::getpid()) + "-"; }

  static constexpr const char* RunPrefix = "run-";
  const std::filesystem::path root;
  std::mutex lock;
  std::filesystem::path run;
  int count = 0;
};

namespace {

// The set as copied files on the clipboard; its files are written when a format is asked for.
class ServerFilesMime final : public QMimeData {
 public:
  ServerFilesMime(std::shared_ptr<VirtualFiles::ISet> set, std::shared_ptr<DesktopFiles::Folders> folders)
      : set_(std::move(set)), folders_(std::move(folders)) {}

  const std::shared_ptr<VirtualFiles::ISet>& Set() const { return set_; }

  QStringList formats() const override {
    return {QString::fromLatin1(DesktopFiles::UriListFormat), QString::fromLatin1(DesktopFiles::GnomeFormat)};
  }
  bool hasFormat(const QString& format) const override { return formats().contains(format); }

 protected:
  QVariant retrieveData(const QString& format, QMetaType type) const override {
    if (!hasFormat(format)) return {};
    const QList<QUrl> urls = Paste();
    if (urls.isEmpty()) return {};
    if (format == QLatin1String(DesktopFiles::GnomeFormat)) {
      QByteArray bytes("copy");
      for (const QUrl& u : urls) bytes += '\n' + u.toEncoded();
      return bytes;
    }
    if (type.id() == QMetaType::QByteArray || !type.isValid()) {
      QByteArray bytes;
      for (const QUrl& u : urls) bytes += u.toEncoded() + "\r\n";
      return bytes;
    }
    QVariantList list;
    for (const QUrl& u : urls) list.append(u);
    return list;
  }

 private:
  // Writes the set once and gives the URIs of its top entries (those that were written).
  QList<QUrl> Paste() const {
    if (pasted_) return *pasted_;
    auto folder = folders_->Next();
    if (!folder) return {};
    std::string error;
    const int written = RemoteClipboard::SaveInto(*set_, *folder, error);
    Base::App::Log("rdp clipboard: server files pasted " + std::to_string(written) +
                   (error.empty() ? std::string() : Base::App::LogSeparator + error));
    QList<QUrl> urls;
    std::set<std::string> seen;
    for (size_t i = 0; i < set_->Count(); ++i) {
      const std::string name = set_->At(i).Name;
      if (name.empty()) continue;
      const std::string top = name.substr(0, name.find('/'));
      if (!seen.insert(top).second) continue;
      std::error_code ec;
      const std::filesystem::path path = *folder / top;
      if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        urls.append(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    }
    // A paste that wrote nothing is tried again, in a new folder, at the next request.
    if (!urls.isEmpty()) pasted_ = urls;
    return urls;
  }

  const std::shared_ptr<VirtualFiles::ISet> set_;
  const std::shared_ptr<DesktopFiles::Folders> folders_;
  mutable std::optional<QList<QUrl>> pasted_;
};

}  // namespace

DesktopFiles::DesktopFiles(std::filesystem::path root) : folders_(std::make_shared<Folders>(std::move(root))) {}

bool DesktopFiles::Publish(const std::shared_ptr<VirtualFiles::ISet>& set) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || !set) return false;
  QMetaObject::invokeMethod(app, [set, folders = folders_] {
    QGuiApplication::clipboard()->setMimeData(new ServerFilesMime(set, folders));
  }, Qt::QueuedConnection);
  return true;
}

void DesktopFiles::Withdraw(const std::shared_ptr<VirtualFiles::ISet>& set) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || !set) return;
  QMetaObject::invokeMethod(app, [set] {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (SetOf(clipboard->mimeData()) == set) clipboard->clear();
  }, Qt::QueuedConnection);
}

std::shared_ptr<VirtualFiles::ISet> DesktopFiles::SetOf(const QMimeData* data) {
  const auto* ours = dynamic_cast<const ServerFilesMime*>(data);
  return ours ? ours->Set() : nullptr;
}

}  // namespace Pylonar::Rdp
