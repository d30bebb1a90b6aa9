#include "main/ssh/sftp/ui/system_open.h"

#include <filesystem>

#include <QProcess>
#include <QString>
#include <QStringList>

namespace Pylonar::Sftp {

bool SystemOpen::File(const std::string& path) {
  return QProcess::startDetached("xdg-open", QStringList{QString::fromStdString(path)});
}

void SystemOpen::Browser(const std::string& path, bool select) {
  // xdg-open has no form that selects an entry: the select form opens the entry's folder.
  std::string folder = select ? std::filesystem::path(path).parent_path().string() : path;
  if (folder.empty()) folder = "/";
  (void)QProcess::startDetached("xdg-open", QStringList{QString::fromStdString(folder)});
}

}  // namespace Pylonar::Sftp
