#include "app/TPassingsTab.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include "app/TPassingsModel.h"

namespace zz {

TPassingsTab::TPassingsTab(QWidget* parent) : QWidget(parent) {
  setObjectName("tsPassings");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      QString::fromUtf8("Последние проезды, новые сверху: что стало с каждым."), this));
  model_ = new TPassingsModel(this);
  list_ = new QTableView(this);
  list_->setObjectName("lvPassings");
  list_->setModel(model_);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  list_->horizontalHeader()->setStretchLastSection(true);
  layout->addWidget(list_, 1);
}

void TPassingsTab::setSource(const TPassingMonitor* monitor, KartOf kartOf) {
  model_->setSource(monitor, std::move(kartOf));
}

void TPassingsTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->refresh();
}

void TPassingsTab::refresh() {
  // Only what the operator can see is worth repainting.
  if (isVisible()) model_->refresh();
}

}  // namespace zz
