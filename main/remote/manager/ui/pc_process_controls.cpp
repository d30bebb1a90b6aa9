#include "main/remote/manager/ui/pc_process_controls.h"

#include "main/remote/manager/pc_manager.h"
#include "main/remote/manager/ui/pc_manage_widgets.h"

namespace Pylonar::UI {

namespace {

using namespace PcManageWidgets;

}  // namespace

PcProcessControls::PcProcessControls(Companion::PcManager& manager) : manager_(manager) {
  keep_ = std::make_unique<QWidget>();
  search_ = Ui::Input("", Tr("프로그램 이름 검색"));
  search_->setMinimumWidth(160);
  sort_ = new QComboBox;
  sort_->setMinimumWidth(110);
  sort_->addItems({"CPU", Tr("메모리"), "GPU", Tr("이름")});
  list_ = new QWidget;
  Column(list_, 2)->setAlignment(Qt::AlignTop);
  QObject::connect(sort_, &QComboBox::currentIndexChanged, sort_, [this](int index) {
    manager_.ProcessSort = index;
    manager_.NextProcessesAt = 0;
  });
  Ui::WatchText(search_, [this](const QString& text) {
    manager_.SetProcessQuery(text.toStdString(), system_);
    manager_.NextProcessesAt = 0;
  });
  manager_.SetProcessQuery("", false);
  Park();
}

void PcProcessControls::Park() {
  for (QWidget* kept : {static_cast<QWidget*>(search_), static_cast<QWidget*>(sort_), list_}) {
    kept->hide();
    kept->setParent(keep_.get());
  }
}

void PcProcessControls::AddTo(QVBoxLayout* page) {
  auto* filter = new QCheckBox(Tr("시스템 프로세스도 보기"));
  filter->setChecked(system_);
  QObject::connect(filter, &QCheckBox::toggled, filter, [this](bool on) {
    system_ = on;
    manager_.SetProcessQuery(search_->text().toStdString(), on);
    manager_.NextProcessesAt = 0;
  });
  page->addWidget(Row({{search_, 1}, {sort_, 0}, {filter, 0}}, 8));
  search_->show();
  sort_->show();
  page->addWidget(list_);
  list_->show();
}

}  // namespace Pylonar::UI
