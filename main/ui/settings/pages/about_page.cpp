// The about page and its notices dialog.
#include "main/ui/settings/pages/about_page.h"

#include <optional>
#include <thread>

#include <QDBusConnection>
#include <QPointer>
#include <QDBusMessage>
#include <QSysInfo>
#include <QUrl>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/base/storage.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/setting_rows.h"
#include "main/ui/settings/settings_helpers.h"

namespace Pylonar::UI {

using Base::Lang;
using Base::Prefs;

// Builds the about page and does the work behind its buttons. Handlers run long after the page is
// built, so they hold copies or shared ownership of what they need. A problem report takes the
// longest path: a detached thread writes it and asks the file manager to show it, then the result
// is posted to the UI thread, where it ends in a dialog or in a mail draft. The web links and the
// mail link are put together as plain strings and handed to SettingsHelpers::ShellOpen.
const std::vector<AboutPage::Notice>& AboutPage::Notices() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The order here is the order in the notices dialog.
  static const std::vector<Notice> list{
      {"Qt", "LGPL-3.0", "Copyright (C) The Qt Company Ltd. and other contributors."},
      {"OpenSSL", "Apache-2.0", "Copyright (c) 1998-2024 The OpenSSL Project Authors."},
      {"libssh", "LGPL-2.1", "Copyright (c) 2003-2024 by Aris Adamantiadis and the libssh team."},
      {"FreeRDP", "Apache-2.0", "Copyright 2011-2024 FreeRDP contributors."},
      {"WinPR", "Apache-2.0", "Copyright 2011-2024 FreeRDP contributors."},
      {"Boost", "BSL-1.0", "Distributed under the Boost Software License, Version 1.0."},
      {"JSON for Modern C++", "MIT", "Copyright (c) 2013-2022 Niels Lohmann."},
      {"libzip", "BSD-3-Clause", "Copyright (C) 1999-2020 Dieter Baron and Thomas Klausner."},
      {"zlib", "Zlib", "Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler."},
      {"libcurl", "curl", "Copyright (c) 1996-2024 Daniel Stenberg and many contributors."},
      {"usrsctp", "BSD-3-Clause", "Copyright (c) 2009-2024 the usrsctp authors."},
      {"libnice", "MPL-1.1 / LGPL-2.1", "Copyright 2006-2024 Collabora Ltd. and Nokia Corporation."},
      {"FFmpeg (libavcodec, libavutil, libswscale)", "LGPL-2.1", "Copyright (c) the FFmpeg developers."},
      {"x264", "GPL-2.0", "Copyright (C) 2003-2024 x264 project."},
      {"dav1d", "BSD-2-Clause", "Copyright (c) 2018-2024 VideoLAN and dav1d authors."},
      {"Opus", "BSD-3-Clause", "Copyright 2001-2023 Xiph.Org, Skype Limited, Octasic, Jean-Marc Valin and others."},
      {"libjpeg-turbo", "BSD-3-Clause / IJG", "Copyright (C) 2009-2024 D. R. Commander and others."},
      {"libpng", "libpng-2.0", "Copyright (c) 1995-2024 The PNG Reference Library Authors."},
      {"FreeType", "FTL", "Portions of this software are copyright (C) The FreeType Project (www.freetype.org)."},
      {"ZXing-C++", "Apache-2.0", "Copyright 2016 Nu-book Inc. and ZXing authors."},
      {"Tesseract OCR", "Apache-2.0", "Copyright 2006-2024 Google Inc. and Tesseract contributors."},
      {"ICU", "Unicode-3.0", "Copyright (C) 2016-2024 Unicode, Inc. and others."},
      {"PCRE2", "BSD-3-Clause", "Copyright (c) 1997-2024 University of Cambridge."},
      {"pugixml", "MIT", "Copyright (C) 2006-2024 Arseny Kapoulkine."},
      {"fmt", "MIT", "Copyright (c) 2012-present Victor Zverovich."},
      {"date", "MIT", "Copyright (c) 2015-2024 Howard Hinnant."},
      {"ISA-L", "BSD-3-Clause", "Copyright (c) 2011-2024 Intel Corporation."},
      {"Avahi", "LGPL-2.1", "Copyright 2004-2024 Lennart Poettering, Trent Lloyd and others."},
      {"MiniUPnPc", "BSD-3-Clause", "Copyright (c) 2005-2024 Thomas Bernard."},
      {"libnftables", "GPL-2.0", "Copyright (c) 2008-2024 the netfilter project."},
      {"libsecret", "LGPL-2.1", "Copyright 2011-2024 Collabora Ltd. and Red Hat Inc."},
      {"SDL2", "Zlib", "Copyright (C) 1997-2024 Sam Lantinga."},
      {"PulseAudio client", "LGPL-2.1", "Copyright 2004-2024 Lennart Poettering and others."},
      {"libX11 and X extensions", "MIT/X11", "Copyright The Open Group and X.Org Foundation."},
      {"xterm.js", "MIT", "Copyright (c) 2017-2024 The xterm.js authors."},
      {"CodeMirror", "MIT", "Copyright (C) 2018-2024 Marijn Haverbeke and others."},
      {"Noto Sans CJK", "OFL-1.1", "Copyright 2014-2021 Adobe (http://www.adobe.com/)."},
      {"Nanum fonts", "OFL-1.1", "Copyright (c) 2010 NHN Corporation."},
      {"DejaVu fonts", "Bitstream Vera / Public Domain", "Copyright (c) 2003 Bitstream, Inc. DejaVu changes are in the public domain."},
  };
  return list;
}

std::vector<AboutPage::Link> AboutPage::Links(const std::string& code) {
  // Pages other than the home page exist in Korean and in English.
  std::string suffix = code == Lang::SourceLanguage ? "" : "?lang=en";
  // The home page takes the language as its path, the other two only as a query: for `ja` the
  // first address ends in /ja and the others in ?lang=en. The labels do not depend on `code`,
  // which shapes the addresses alone.
  return {{Lang::Tr("홈페이지"), "https://pylonar.app/" + code},
          {Lang::Tr("개인정보 처리방침"), "https://pylonar.app/privacy" + suffix},
          {Lang::Tr("이용 약관"), "https://pylonar.app/terms" + suffix}};
}

std::string AboutPage::UriData(const std::string& text) {
  // The input is read as UTF-8 and each byte outside the unreserved set becomes its own escape:
  // "a&b" gives a%26b, and the single letter 문 gives %EB%AC%B8.
  return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

std::string AboutPage::SupportMail(const std::string& reportName, const std::string& version, const std::string& system) {
  // Subject and body are put together as readable text first and encoded once at the end; encoding
  // a part earlier would escape its percent signs a second time.
  std::string subject = "[Pylonar " + version + "] " + Lang::Tr("문의");
  std::string body = Lang::Tr("겪은 일을 여기에 적어 주세요.") + "\n\n---\n";
  if (!reportName.empty()) body += Lang::TrFormat("문제 보고서 {0}을(를) 이 메일에 붙여 주세요.", reportName) + "\n";
  body += "---\nPylonar " + version + "\n" + system + "\n";
  // Only the two values are encoded. The ?subject= and &body= around them must stay raw to act as
  // separators, while an & inside the system's name becomes %26 and cannot start another field.
  // With version 2.1 the subject begins %5BPylonar%202.1%5D%20.
  return std::string("mailto:") + SupportAddress + "?subject=" + UriData(subject) + "&body=" + UriData(body);
}

bool AboutPage::ShowInFileManager(const std::filesystem::path& file) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems expects a list of URIs followed by a startup id, so the path is turned into a file
    // URL and wrapped in a list even though there is just one.
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString()} << QString();
    // Blocks the calling thread for up to 5000 ms, which is why WriteReport calls this from its
    // worker. An error reply or a timeout falls through to opening the folder.
    QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ReplyMessage) return true;
  }
  // With the error code overload a folder that is gone or unreadable gives false instead of an
  // exception. A bare file name has an empty parent path and ends here too.
  std::error_code ec;
  if (!std::filesystem::is_directory(file.parent_path(), ec)) return false;
  SettingsHelpers::ShellOpen(file.parent_path().string());
  return true;
}

void AboutPage::ShowNotices(QWidget* owner) {
  Modal m(owner, Tr("오픈 소스 구성 요소"), {}, QString(QChar(0x00A9)), std::nullopt, 520);
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  for (const Notice& n : Notices()) {
    auto* block = new QWidget;
    auto* bv = new QVBoxLayout(block);
    bv->setContentsMargins(0, 0, 0, 12);
    bv->setSpacing(2);
    auto* name = Ui::Text(Q(n.component), 14, Ui::TextTone, 600);
    // Plain text keeps Qt from reading markup into a component's name or notice; the same holds
    // for the line below it.
    name->setTextFormat(Qt::PlainText);
    auto* line = Ui::Text(Q(std::string(n.licence) + " · " + n.text), 12, Ui::SubTone, std::nullopt, true);
    line->setTextFormat(Qt::PlainText);
    bv->addWidget(name);
    bv->addWidget(line);
    v->addWidget(block);
  }
  m.SetContent(content);
  m.AddButton(Tr("닫기"), true);
  m.ShowModal();
}

namespace {

// The report is written and shown on a thread of its own; the answer comes back to the UI
// thread. `done` gets the report's path, or none and the error's text.
void WriteReport(const SettingsServices& services, std::function<void(std::optional<std::filesystem::path>, std::string)> done) {
  // A copy of the function goes to the thread, so the thread does not depend on `services` staying
  // alive.
  auto write = services.writeReport;
  if (!write) {
    // Without a writer `done` runs at once on the caller's thread, and the empty error tells this
    // case from a failed write.
    done(std::nullopt, {});
    return;
  }
  // The thread is detached and nobody waits for it, so everything it uses is captured by value.
  std::thread([write, done] {
    std::optional<std::filesystem::path> path;
    std::string error;
    // An exception leaving a thread's function would end the whole program, so it is turned into
    // text for `done`.
    try {
      path = write();
      // The result is ignored: a report that was written counts as a success even when no file
      // manager shows it. As `path` is set before this call, it survives an exception thrown here,
      // and both receivers look at `path` first.
      AboutPage::ShowInFileManager(*path);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // `done` opens dialogs, which may be touched only on the UI thread.
    UiTimer::Post([done, path, error] { done(path, error); });
  }).detach();
}

void ProblemReport(const SettingsServices& services, QWidget* owner) {
  // The window may be closed while the report is being written; the QPointer then turns null
  // instead of dangling.
  QPointer<QWidget> over(owner);
  WriteReport(services, [over](std::optional<std::filesystem::path> path, std::string error) {
    if (path)
      Dialogs::Info(over, Tr("문제 보고서를 만들었습니다"), Q(Lang::TrFormat("보고서를 {0}에 두었습니다.", path->string())),
                    QString(QChar(0x2713)));
    else
      Dialogs::Info(over, Tr("문제 보고서를 만들지 못했습니다"), Q(error), QString(QChar(0x26A0)));
  });
}

void SupportMailTo(const SettingsServices& services) {
  // The mail goes out without the attachment line when the report cannot be written.
  WriteReport(services, [](std::optional<std::filesystem::path> path, std::string error) {
    // Logged only for a write that failed with a text; a missing writer leaves the error empty and
    // passes silently.
    if (!path && !error.empty()) Base::App::Log("Settings: the report for the support mail was not written: " + error);
    // Only the file's name goes into the mail, not its folder: /home/a/r.zip becomes r.zip. An
    // empty name makes SupportMail leave out the attachment line.
    SettingsHelpers::ShellOpen(AboutPage::SupportMail(path ? path->filename().string() : std::string(), Prefs::Version(),
                                                      QSysInfo::prettyProductName().toStdString()));
  });
}

}  // namespace

QWidget* AboutPage::Build(const SettingsPageContext& context) {
  const std::shared_ptr<SettingsServices> services = SettingsPagesSetup::Of(context);
  // Dialogs opened from this page belong over the settings window when there is one, else over the
  // window that owns it.
  QWidget* owner = context.dialog ? static_cast<QWidget*>(context.dialog) : context.owner;
  QWidget* page = SettingRows::PageHead(Tr("정보"));
  QWidget* product = SettingRows::Section(page, "Pylonar");
  auto* version = Ui::Text(Q(Lang::TrFormat("버전 {0}", Prefs::Version())), 15, Ui::TextTone, 600);
  qobject_cast<QVBoxLayout*>(product->layout())->addWidget(version);
  std::vector<SettingRows::ButtonSpec> links;
  for (const Link& l : Links(Lang::Current())) {
    // The button's handler outlives both the loop and the temporary list of links, so it captures
    // a copy of the address.
    std::string address = l.address;
    links.push_back({Q(l.label), {}, [address] { SettingsHelpers::ShellOpen(address); }});
  }
  links.push_back({Tr("오픈 소스 구성 요소"), {}, [owner] { ShowNotices(owner); }});
  SettingRows::ButtonBar(product, links);

  QWidget* data = SettingRows::Section(page, Tr("데이터"));
  // Read once, so the note and the button below always name the same folder.
  std::string folder = Base::Storage::DataFolder().string();
  SettingRows::NoteRow(data, Q(Lang::TrFormat("설정과 저장한 컴퓨터는 {0}에 있습니다.", folder)));
  if (Base::Storage::Portable()) SettingRows::NoteRow(data, Tr("휴대용으로 실행 중이라 프로그램 옆 폴더에 저장합니다."));
  SettingRows::ButtonRow(data, Tr("폴더 열기"), QString(QChar(0x25A4)), [folder] { SettingsHelpers::ShellOpen(folder); });

  QWidget* help = SettingRows::Section(page, Tr("도움"));
  SettingRows::NoteRow(help, Tr("문제가 생기면 보고서를 만들어 보내 주세요.") + " · " + Tr("보고서에는 비밀번호가 들어가지 않습니다."));
  std::vector<SettingRows::ButtonSpec> helpButtons;
  // The report button appears only with a writer to call. The mail button needs none, since
  // SupportMailTo also works without a report.
  if (services->writeReport)
    helpButtons.push_back({Tr("문제 보고서 만들기"), QString(QChar(0x270E)), [services, owner] { ProblemReport(*services, owner); }});
  helpButtons.push_back({Tr("지원팀에 메일"), QString(QChar(0x2709)), [services] { SupportMailTo(*services); }});
  // The current language is read at the click, not when the page is built. Its code is appended as
  // it is, without the English fallback that Links uses: `ja` opens help/ja.
  helpButtons.push_back({Tr("온라인 도움말"), QString(QChar(0x003F)),
                         [] { SettingsHelpers::ShellOpen(std::string(HelpAddress) + Lang::Current()); }});
  SettingRows::ButtonBar(help, helpButtons);
  return page;
}

}  // namespace Pylonar::UI
