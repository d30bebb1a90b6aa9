// The shared host side of the program's own pages.
#include "main/ssh/ui/page_host.h"

#include <atomic>
#include <stdexcept>
#include <string>

#include <QColor>
#include <QLabel>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "platform/lazy_library.h"
#include "platform/paths.h"

namespace Pylonar::Ssh {
namespace {

// Builds a page's view with a function taken from a library opened at run time, and puts a text
// label in its place when that library fails with ModuleError. The constructor catches that type
// alone, so other exceptions reach its caller. Later calls test view_ first and thus also work
// with the label.
struct ModuleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The pages module's file: in the plugins folder beside the program.
std::string PagesModulePath() { return (Sys::ProgramDir() / PagesModuleFile).string(); }

// The module stays loaded once opened: the web engine cannot be unloaded from a process.
MakePageViewFn PageViewMaker() {
  // Both statics are set up on the first call and shared by later pages, so the path is worked out
  // once.
  static Sys::LazyLibrary library(PagesModulePath());
  static std::atomic<void*> slot{nullptr};
  return Sys::BindExport<MakePageViewFn, ModuleError>(library, slot, MakePageViewExport);
}

}  // namespace

PageHost::PageHost(QWidget* parent, PageFiles files, std::function<void(const QString&)> onPost)
    : files_(std::move(files)) {
  try {
    view_.reset(PageViewMaker()(parent, files_, Url(), onPost));
    widget_ = view_->Widget();
  } catch (const ModuleError& e) {
    Base::App::Log(std::string("pages: ") + e.what());
    auto* notice = new QLabel(QString::fromStdString(Base::Lang::Tr("이 화면을 보여 줄 구성 요소를 불러오지 못했습니다.")), parent);
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    widget_ = notice;
  }
}

PageHost::~PageHost() {
  // Without a view, widget_ is the label made in the constructor. QPointer turns null if the
  // parent has already deleted it, and deleting null does nothing.
  if (!view_) delete widget_.data();
  view_.reset();
  widget_ = nullptr;
}

QUrl PageHost::Url() const { return QUrl(QString("%1://%2/%3").arg(Scheme, files_.Host, files_.Main)); }

QUrl PageHost::Address() const { return view_ ? view_->Address() : QUrl(); }

void PageHost::AddScript(const QString& name, const QString& source) {
  if (view_) view_->AddScript(name, source);
}

void PageHost::Load() {
  if (view_) view_->Load(Url());
}

void PageHost::Run(const QString& script, std::function<void(const QVariant&)> done) {
  // With no view, `done` runs before Run returns, so a waiting caller still gets an answer.
  if (view_) view_->Run(script, std::move(done));
  else if (done) done(QVariant());
}

void PageHost::SetBackground(const QColor& colour) {
  if (view_) view_->SetBackground(colour);
}

void PageHost::AllowVoice() {
  if (view_) view_->AllowVoice();
}

}  // namespace Pylonar::Ssh
