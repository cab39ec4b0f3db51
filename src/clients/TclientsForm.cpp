#include "clients/TclientsForm.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <optional>

#include "clients/TClientsModel.h"
#include "clients/TSearchCompetitorTask.h"
#include "clients/TWindowMessageTarget.h"
#include "clients/TclientEditForm.h"
#include "common/Messages.h"
#include "storage/TDatabaseProvider.h"
#include "storage/TDbResult.h"

namespace zz {
namespace {

using T = TSearchCompetitorTask;

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// The hooks the caller left empty, with the operator's real dialogs.
TclientsForm::Hooks completed(TclientsForm::Hooks hooks, QWidget* owner) {
  if (!hooks.askAdminPassword) hooks.askAdminPassword = [] { return false; };
  if (!hooks.askYesNo) {
    hooks.askYesNo = [owner](const QString& question) {
      return QMessageBox::question(owner, text("Подтверждение"), question, QMessageBox::Yes | QMessageBox::No,
                                   QMessageBox::No) == QMessageBox::Yes;
    };
  }
  if (!hooks.showError) {
    hooks.showError = [owner](const QString& error) { QMessageBox::critical(owner, text("Ошибка"), error); };
  }
  if (!hooks.runDialog) {
    hooks.runDialog = [](TclientEditForm& dialog) { return dialog.exec() == QDialog::Accepted; };
  }
  return hooks;
}

int32_t toSex(const std::string& stored) {
  const std::optional<int64_t> sex = parseInteger(stored);
  return sex && (*sex == 0 || *sex == 1) ? static_cast<int32_t>(*sex) : -1;
}

}  // namespace

TclientsForm::TclientsForm(TDatabaseProvider& provider, Hooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), provider_(provider), hooks_(completed(std::move(hooks), this)) {
  setWindowTitle(text(kCaption));
  setObjectName("TclientsForm");
  auto* layout = new QVBoxLayout(this);
  auto* searchRow = new QHBoxLayout;
  eSearch_ = new QLineEdit(this);
  eSearch_->setObjectName("eSearch");
  eSearch_->installEventFilter(this);
  sbReset_ = new QPushButton(text("Сброс"), this);
  sbReset_->setObjectName("sbReset");
  searchRow->addWidget(eSearch_, 1);
  searchRow->addWidget(sbReset_);
  layout->addLayout(searchRow);

  lvClients_ = new QTableView(this);
  lvClients_->setObjectName("lvClients");
  model_ = new TClientsModel(provider_, lvClients_);
  lvClients_->setModel(model_);
  lvClients_->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvClients_->setSelectionMode(QAbstractItemView::SingleSelection);
  lvClients_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvClients_->verticalHeader()->hide();
  lvClients_->horizontalHeader()->setStretchLastSection(true);
  lvClients_->horizontalHeader()->setSectionsClickable(true);
  lvClients_->setColumnWidth(TClientsModel::kNumber, 50);
  lvClients_->setColumnWidth(TClientsModel::kFullName, 260);
  lvClients_->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(lvClients_, 1);

  contextMenu_ = new QMenu(this);
  connect(contextMenu_->addAction(text("Добавить")), &QAction::triggered, this, &TclientsForm::addClientClick);
  connect(contextMenu_->addAction(text("Редактировать")), &QAction::triggered, this,
          &TclientsForm::editClientClick);
  connect(contextMenu_->addAction(text("Удалить")), &QAction::triggered, this, &TclientsForm::deleteClientClick);
  connect(lvClients_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { contextMenu_->popup(lvClients_->viewport()->mapToGlobal(at)); });

  connect(eSearch_, &QLineEdit::textEdited, this, &TclientsForm::searchTextEdited);
  connect(sbReset_, &QPushButton::clicked, this, &TclientsForm::resetSearch);
  connect(lvClients_->horizontalHeader(), &QHeaderView::sectionClicked, this, &TclientsForm::headerClicked);

  messages_ = std::make_unique<TWindowMessageTarget>([this](uint32_t message, uintptr_t wParam, intptr_t) {
    if (message == kMsgClientSearch) searchFinished(static_cast<int64_t>(wParam));
  });
  resize(760, 520);
}

TclientsForm::~TclientsForm() {
  // The task posts to messages_ and reads nothing of the window: stop it
  // before anything else goes.
  search_.reset();
}

void TclientsForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!search_) {
    search_ = std::make_unique<TSearchCompetitorTask>(provider_.settings(), messages_.get());
    search_->start();
  }
  eSearch_->clear();
  provider_.loadClients(TClientList::kSameOrder);
  model_->showAllClients();
  eSearch_->setFocus();
}

bool TclientsForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == eSearch_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    resetSearch();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TclientsForm::searchTextEdited(const QString& typed) {
  if (typed.isEmpty() || !search_) {
    provider_.loadClients(TClientList::kSameOrder);
    model_->showAllClients();
    return;
  }
  search_->setSearchText(typed.toStdString());
}

void TclientsForm::searchFinished(int64_t count) {
  // A search finished after the box was emptied is not shown.
  if (eSearch_->text().isEmpty() || !search_) return;
  model_->showSearch(*search_, count);
  lvClients_->clearSelection();
  lvClients_->viewport()->update();
}

void TclientsForm::resetSearch() {
  eSearch_->clear();
  provider_.loadClients(TClientList::kSameOrder);
  model_->showAllClients();
}

void TclientsForm::headerClicked(int section) {
  if (section < TClientsModel::kFullName || section > TClientsModel::kBestLap) return;
  // The header columns are the list's sort columns, full name to best lap.
  provider_.loadClients(section);
  if (!model_->searchMode()) model_->showAllClients();
}

void TclientsForm::refresh() {
  if (model_->searchMode() && search_ && !eSearch_->text().isEmpty()) {
    search_->setSearchText(eSearch_->text().toStdString());
  } else {
    provider_.loadClients(TClientList::kSameOrder);
    model_->showAllClients();
  }
}

int TclientsForm::selectedRow() const {
  const QModelIndexList rows = lvClients_->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

std::string TclientsForm::rowField(int row, int column) {
  if (model_->searchMode()) return search_ ? search_->matchField(row, column) : std::string();
  return provider_.getClientField(row, column);
}

bool TclientsForm::addClient(TDatabaseProvider& provider, const Hooks& given, QWidget* parent) {
  const Hooks hooks = completed(given, parent);
  TclientEditForm dialog(TclientEditForm::Mode::kNew, parent);
  TClientFields preset;
  preset.phone = "+7";
  dialog.setFields(preset);
  if (!hooks.runDialog(dialog)) return false;
  const TClientFields c = dialog.fields();
  if (provider.countClients(c.firstName, c.lastName, c.middleName, c.clubCardNo) > 0 &&
      !hooks.askYesNo(text(kDuplicateQuestion))) {
    return false;
  }
  if (provider.addClient(c.firstName, c.lastName, c.middleName, c.sex, c.birthDate, c.clubCardNo, c.phone,
                         c.email) != 0) {
    hooks.showError(text(kStoreFailed));
    return false;
  }
  return true;
}

void TclientsForm::addClientClick() {
  if (addClient(provider_, hooks_, this)) refresh();
}

void TclientsForm::editClientClick() {
  if (!hooks_.askAdminPassword()) return;
  const int row = selectedRow();
  if (row < 0) return;
  // The row is read before the dialog: a search finishing meanwhile may
  // change what the list shows, not the client being edited.
  const std::optional<int64_t> id = parseInteger(rowField(row, T::kColumnId));
  if (!id) return;
  TClientFields f;
  f.firstName = rowField(row, T::kColumnFirstName);
  f.lastName = rowField(row, T::kColumnLastName);
  f.middleName = rowField(row, T::kColumnMiddleName);
  f.sex = toSex(rowField(row, T::kColumnSex));
  f.birthDate = TclientEditForm::birthDateText(rowField(row, T::kColumnBirthDate));
  f.clubCardNo = rowField(row, T::kColumnClubCard);
  f.phone = rowField(row, T::kColumnPhone);
  f.email = rowField(row, T::kColumnEmail);
  TclientEditForm dialog(TclientEditForm::Mode::kEdit, this);
  dialog.setFields(f);
  if (!hooks_.runDialog(dialog)) return;
  const TClientFields c = dialog.fields();
  if (provider_.updateClient(static_cast<int32_t>(*id), c.firstName, c.lastName, c.middleName, c.sex,
                             c.birthDate, c.clubCardNo, c.phone, c.email) != 0) {
    hooks_.showError(text(kStoreFailed));
    return;
  }
  refresh();
}

void TclientsForm::deleteClientClick() {
  if (!hooks_.askAdminPassword()) return;
  const int row = selectedRow();
  if (row < 0) return;
  const std::optional<int64_t> id = parseInteger(rowField(row, T::kColumnId));
  if (!id) return;
  if (!hooks_.askYesNo(text(kDeleteQuestion))) return;
  provider_.deleteClient(static_cast<int32_t>(*id));
  refresh();
}

}  // namespace zz
