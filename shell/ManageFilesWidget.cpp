/*
 * Runs a fixed-size settings window in which a list on the left picks the page of a stack on the
 * right, with pages for the storage folder, a device table, a hardware switch and version details.
 * The constructor builds just the storage page, and the device table is built the first time a
 * list of devices is set. User choices go straight to the client context or the ini file, so there
 * is no save step. Device order lives in the table itself: sorting and dragging change its cells,
 * and the result is read back from them.
 */
#include "shell/ManageFilesWidget.h"

#include <QCheckBox>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>

#include "QIVWidgets/MMessageBox.h"
#include "core/ClientConfig.h"
#include "core/ClientContext.h"
#include "core/ConfigIni.h"
#include "core/Deployment.h"
#include "core/LanguagePack.h"
#include "core/QivBookMark.h"
#include "shell/ConsentDialog.h"
#include "shell/VersionUpdater.h"
#include "shell/WebLink.h"

namespace {
const char kAccent[] = "#4A70A5";
// Every %1 here takes the same accent colour, so a single arg() call fills all three places.
const char kListStyle[] =
    "QListWidget{background-color:rgb(255,255,255);color:rgb(0,0,0);font-size:18px;border:none;border-right:2px "
    "solid;border-color:#CCCCCC;}QListWidget::item:hover{color:rgb(0,0,0);border:0px solid;}QListWidget::item:"
    "selected{color:%1;border:0px solid;border-right:1px solid %1;}QListWidget::item:pressed{color:%1;border:0px;}";
const char kButtonStyle[] =
    "QPushButton{background-color:white;border:1px solid #CCCCCC;border-radius:5px;font-size:16px;color:black;}"
    "QPushButton:hover{color:#4A70A5;background-color:rgb(230,231,232);}"
    "QPushButton:pressed{color:rgb(240, 123, 32);}";
// Holds just the opening tag; the caption is appended after it, and the address goes in unquoted,
// so it must not contain spaces.
const char kLinkAnchor[] = "<a href=%1 style=\"color:#4A70A5;font-size:16px;text-decoration:underline;\">";
// The MIME type under which Qt's item models encode dragged cells; eventFilter() reads the source
// row from it.
const char kModelMime[] = "application/x-qabstractitemmodeldatalist";
// Header labels, column widths and the field order in setDeviceList() and getDeviceListSort() all
// follow this count, so a new column has to be added in each of them.
constexpr int kColumns = 5;

// Returns a reference to one function-local static, which is how setFolderChooser() can replace
// the dialog. The replacement applies to every instance of the widget, including those already
// open.
ManageFilesWidget::FolderChooser& chooser() {
  static ManageFilesWidget::FolderChooser c = [](QWidget* parent, const QString& caption, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
  };
  return c;
}

// Gives an empty name when no language pack is set, so comparisons with "english" fail and callers
// take their non-English branch.
QString languagePackName() {
  LanguagePack* pack = ClientContext::currentLanguagePack();
  return pack ? pack->displayName : QString();
}
}  // namespace

void ManageFilesWidget::setFolderChooser(FolderChooser c) { chooser() = std::move(c); }

const char* ManageFilesWidget::pathStyleExisting() {
  return "background-color:rgb(230,231,232);color: rgb(0,0,0);font-size:16px;";
}
const char* ManageFilesWidget::pathStyleMissing() {
  return "background-color:rgb(230,231,232);color: rgb(255,0,0);font-size:16px;";
}

// A page index outside the stack is ignored and leaves the list without a selection. Only the
// files page exists by the time the index is checked, so the count is 1 and 0 is the one value
// that selects a row.
ManageFilesWidget::ManageFilesWidget(QWidget* parent, int page) : QIVWidget(parent) {
  root_ = new QWidget(this);
  root_->setObjectName("manage_widget_");
  root_->setStyleSheet("background-color:rgb(255,255,255)");
  // No layout ties the inner widget to this one, so both get the same fixed size; changing one
  // means changing the other.
  root_->setFixedSize(1177, 587);
  setFixedSize(1177, 587);
  auto* layout = new QHBoxLayout(root_);
  layout->setContentsMargins(5, 5, 5, 5);
  layout->setSpacing(5);
  list_ = new QListWidget(root_);
  list_->setMinimumWidth(200);
  list_->setGridSize(QSize(100, 50));
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setStyleSheet(QString(kListStyle).arg(kAccent));
  stack_ = new QStackedWidget(root_);
  layout->addWidget(list_, 1);
  layout->addWidget(stack_, 5);

  auto* item = new QListWidgetItem(tr("Manage Files"), list_);
  item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  initManageFilesWidget();

  // Connected before the row is set, so that the initial selection already goes through
  // onSelectionChanged().
  connect(list_, &QListWidget::itemSelectionChanged, this, &ManageFilesWidget::onSelectionChanged);
  if (page >= 0 && page < stack_->count()) list_->setCurrentRow(page);
  stack_->setCurrentWidget(files_page_);
}

// The list row is used directly as the stack index, so list entries and pages have to be added in
// the same order. With no current row the index is -1, and the page shown stays as it is.
void ManageFilesWidget::onSelectionChanged() {
  const int row = list_->currentRow();
  qInfo("setting %d", row);
  if (row >= 0 && row < stack_->count()) stack_->setCurrentIndex(row);
}

// The emptiness test is needed because QDir treats an empty path as the working directory, which
// exists, and an unset path would otherwise be drawn as valid.
void ManageFilesWidget::refreshPathStyle(const QString& path) {
  path_edit_->setStyleSheet(QDir(path).exists() && !path.isEmpty() ? pathStyleExisting() : pathStyleMissing());
}

void ManageFilesWidget::initManageFilesWidget() {
  files_page_ = new QWidget(stack_);
  auto* grid = new QGridLayout(files_page_);
  files_caption_ = new QLabel(tr("File Storage"), files_page_);
  files_caption_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  files_caption_->setStyleSheet("font-size:16px;");
  path_edit_ = new QLineEdit(files_page_);
  // Read-only display: the path changes through the Change button, which also stores it.
  path_edit_->setEnabled(false);
  path_edit_->setFixedHeight(40);
  const QString path = ClientContext::getFileStorage();
  path_edit_->setText(path);
  files_tip_ = new QLabel(tr("Images and videos will be stored here"), files_page_);
  files_tip_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  files_tip_->setStyleSheet("color:#CCCCCC;font-size:16px;");
  change_btn_ = new QPushButton(tr("Change"), files_page_);
  change_btn_->setToolTip(tr("Change"));
  open_btn_ = new QPushButton(tr("Open Folder"), files_page_);
  open_btn_->setToolTip(tr("Open Folder"));
  for (QPushButton* b : {change_btn_, open_btn_}) {
    b->setFixedHeight(40);
    b->setStyleSheet(kButtonStyle);
  }
  files_filler_ = new QWidget(files_page_);
  grid->addWidget(files_caption_, 0, 0);
  grid->addWidget(path_edit_, 0, 1, 1, 4);
  grid->addWidget(files_tip_, 1, 1, 1, 5);
  grid->addWidget(change_btn_, 3, 1);
  grid->addWidget(open_btn_, 3, 2);
  grid->addWidget(files_filler_, 4, 0, 8, 6);
  refreshPathStyle(path);
  connect(change_btn_, &QPushButton::clicked, this, &ManageFilesWidget::onChangePath);
  connect(open_btn_, &QPushButton::clicked, this, &ManageFilesWidget::onOpenPath);
  stack_->addWidget(files_page_);
}

// An empty result means the dialog was cancelled, and then neither the stored path nor the text
// shown is touched.
void ManageFilesWidget::onChangePath() {
  const QString path = chooser()(this, tr("File Storage"), ClientContext::getFileStorage());
  qInfo("File Storage %s", qUtf8Printable(path));
  if (path.isEmpty()) return;
  QivBookMark::saveOpenFileToBookmarkWithFilePath(path);
  path_edit_->setText(path);
  ClientContext::setFileStorage(path);
  path_edit_->setStyleSheet(pathStyleExisting());
}

// Reads the path from the client context again instead of trusting the text box, then brings the
// box up to date. An existing folder is opened; for a missing one the user is asked whether to
// create it.
void ManageFilesWidget::onOpenPath() {
  const QString path = ClientContext::getFileStorage();
  path_edit_->setText(path);
  if (QDir(path).exists()) {
    if (!QivBookMark::on_openFileButton_clicked(path)) {
      // Nothing on this desktop opens folders: say so and where the folder is.
      auto* box = new MMessageBox(this);
      box->display(tr("Manage Files"), tr("open folder failed").arg(QDir::toNativeSeparators(path)),
                   MMessageBox::TypeOk);
      delete box;
    }
    return;
  }
  auto* box = new MMessageBox(this);
  if (box->display(tr("Manage Files"), tr("path does not exist"), MMessageBox::TypeOkCancel) == 1) {
    ClientConfig::mkMutiDir(path);
    // Checks the disk again rather than assuming success, so the path stays red if the folder
    // still does not exist.
    refreshPathStyle(path);
  }
  delete box;
}

// Sets table_, whose null value tells the other methods that the device page has not been built
// yet.
void ManageFilesWidget::initManageDevicesWidget() {
  devices_page_ = new QWidget(stack_);
  auto* grid = new QGridLayout(devices_page_);
  devices_tip_ = new QLabel(tr("Manage Devices Tips"), devices_page_);
  devices_tip_->setFixedHeight(40);
  devices_tip_->setStyleSheet("color:#CCCCCC;");
  table_ = new QTableWidget(devices_page_);
  table_->setStyleSheet(
      "QTableWidget{background-color:white;font-size:16px;selection-background-color:#00BC9C;}"
      "QHeaderView::section{border:1px solid #242424;padding:3px;}");
  // Drops on an item view are delivered to its viewport, so a filter on the table itself would not
  // see them.
  table_->viewport()->installEventFilter(this);
  table_->setDragDropMode(QAbstractItemView::DragDrop);
  table_->setDragEnabled(true);
  table_->setAcceptDrops(true);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setFocusPolicy(Qt::NoFocus);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setColumnCount(kColumns);
  table_->setHorizontalHeaderLabels(
      {tr("Device Name"), tr("Device Id"), tr("Device Status"), tr("Device Room"), tr("Device Model")});
  grid->addWidget(devices_tip_, 0, 0, 1, 9);
  grid->addWidget(table_, 1, 0, 9, 9);
  stack_->addWidget(devices_page_);
}

// Can be called repeatedly: the page is built once, and each call resizes the table and replaces
// its cells, discarding any order the user had made by sorting or dragging.
void ManageFilesWidget::setDeviceList(QList<DeviceSort> list) {
  if (!table_) initManageDevicesWidget();
  devices_ = list;
  table_->setRowCount(devices_.size());
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  const int widths[kColumns] = {200, 150, 150, 150, 200};
  for (int c = 0; c < kColumns; ++c) table_->setColumnWidth(c, widths[c]);
  table_->horizontalHeader()->setSortIndicatorShown(true);
  for (int i = 0; i < devices_.size(); ++i) {
    const DeviceSort& d = devices_[i];
    const QString texts[kColumns] = {d.name, d.id, d.status, d.room, d.productKey};
    for (int c = 0; c < kColumns; ++c) {
      auto* cell = new QTableWidgetItem(texts[c]);
      cell->setTextAlignment(Qt::AlignCenter);
      // The table takes ownership of the cell and deletes the one it replaces. Automatic sorting
      // is not switched on, so a cell stays in row i while the rest of its row is filled.
      table_->setItem(i, c, cell);
    }
  }
  // The unique connection matters because this runs on every call. With a second connection one
  // click would sort twice, in opposite directions, and leave the direction flag where it began.
  connect(table_->horizontalHeader(), SIGNAL(sectionClicked(int)), this, SLOT(sortTableByCol(int)),
          Qt::UniqueConnection);
  setTableCellBackGroundColor();
}

// Compares the status text with the translated words, so the list must carry statuses in the same
// language as tr() returns here. A status that matches neither word gets no colour set.
void ManageFilesWidget::setTableCellBackGroundColor() {
  if (!table_) return;
  const QString online = tr("online");
  const QString offline = tr("offline");
  for (int r = 0; r < table_->rowCount(); ++r) {
    QTableWidgetItem* status = table_->item(r, 2);
    if (!status) continue;
    if (status->text() == online)
      status->setBackground(QColor(74, 112, 165));
    else if (status->text() == offline)
      status->setBackground(QColor(231, 77, 77));
  }
}

// One direction flag serves all columns and flips after each click. If the first click sorts by
// name ascending, a following click on the id column sorts descending.
void ManageFilesWidget::sortTableByCol(int col) {
  table_->sortItems(col, sort_ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
  sort_ascending_ = !sort_ascending_;
}

// Turns a drop inside the table into a swap of two rows' texts. Other events, and drops without
// Qt's item data, return false and reach the table as usual, so it still handles the drag's start
// and movement.
bool ManageFilesWidget::eventFilter(QObject* watched, QEvent* event) {
  if (!table_ || watched != table_->viewport()) return QIVWidget::eventFilter(watched, event);
  if (event->type() != QEvent::Drop) return false;
  auto* drop = static_cast<QDropEvent*>(event);
  const QByteArray payload = drop->mimeData() ? drop->mimeData()->data(kModelMime) : QByteArray();
  if (payload.isEmpty()) return false;
  QDataStream stream(payload);
  int from = -1;
  // Qt writes the row of the first dragged cell at the start of the data. Single selection of
  // whole rows means this one number identifies the dragged row; if the read fails, the checks
  // below reject the drop.
  stream >> from;
  // The event was sent to the viewport, so its position is already in the coordinates itemAt()
  // expects.
  QTableWidgetItem* under = table_->itemAt(drop->pos());
  // The swap dereferences every cell of both rows, so each row must be in range and have no
  // missing cell.
  const auto fullRow = [this](int r) {
    if (r < 0 || r >= table_->rowCount()) return false;
    for (int c = 0; c < kColumns; ++c)
      if (!table_->item(r, c)) return false;
    return true;
  };
  // Dragging row 0 onto row 2 turns A, B, C into C, B, A; the rows between do not shift. A drop on
  // empty space or on the same row changes nothing.
  if (stream.status() == QDataStream::Ok && under && under->row() != from && fullRow(from) && fullRow(under->row())) {
    const int to = under->row();
    for (int c = 0; c < kColumns; ++c) {
      const QString a = table_->item(from, c)->text();
      table_->item(from, c)->setText(table_->item(to, c)->text());
      table_->item(to, c)->setText(a);
    }
    // Only texts were exchanged, so each status cell still has the background of its former text
    // until it is coloured again.
    setTableCellBackGroundColor();
  }
  // The drop is consumed even when no swap took place, which keeps the table's own drop handling
  // from altering the cells.
  drop->accept();
  return true;
}

// Reads the visible rows rather than devices_, which sorting and dragging leave unchanged. Returns
// an empty list if the device page was never built.
QList<DeviceSort> ManageFilesWidget::getDeviceListSort() {
  QList<DeviceSort> out;
  if (!table_) return out;
  QString previous[kColumns];
  for (int r = 0; r < table_->rowCount(); ++r) {
    QString texts[kColumns];
    for (int c = 0; c < kColumns; ++c) {
      QTableWidgetItem* cell = table_->item(r, c);
      // A missing cell takes the text of the cell above it: if row 0 has room "Hall" and row 1 has
      // no room cell, row 1 also reports "Hall". In the first row it gives an empty string, and a
      // cell that exists but is empty stays empty.
      texts[c] = cell ? cell->text() : previous[c];
      previous[c] = texts[c];
    }
    out.append(DeviceSort{texts[0], texts[1], texts[2], texts[3], texts[4]});
  }
  return out;
}

void ManageFilesWidget::initManageGeneralWidget() {
  general_page_ = new QWidget(stack_);
  auto* grid = new QGridLayout(general_page_);
  general_title_ = new QLabel(tr("Manage Hardware Title"), general_page_);
  general_title_->setFixedHeight(40);
  general_title_->setStyleSheet("color:#CCCCCC;");
  hardware_box_ = new QCheckBox(tr("Enable Hardware"), general_page_);
  hardware_box_->setStyleSheet("font-size:16px;color:black;");
  general_tip_ = new QLabel(tr("Manage Hardware Tips"), general_page_);
  general_tip_->setWordWrap(true);
  general_filler_ = new QWidget(general_page_);
  grid->addWidget(general_title_, 0, 1, 1, 5);
  grid->addWidget(hardware_box_, 1, 1, 2, 2, Qt::AlignTop);
  grid->addWidget(general_tip_, 1, 3, 2, 8, Qt::AlignTop);
  grid->addWidget(general_filler_, 3, 0, 7, 12);
  // "2" is the number of Qt::Checked, the same form onHardwareStateChanged() writes, so any other
  // value leaves the box clear. Setting it before the connection below keeps the page from writing
  // the setting back while it is being built.
  hardware_box_->setChecked(ConfigIni::value("setting.ini", "HardwareAcceleration", "2") == "2");
  connect(hardware_box_, &QCheckBox::stateChanged, this, &ManageFilesWidget::onHardwareStateChanged);
  stack_->addWidget(general_page_);
}

// Writes the state as a number, "0" for clear or "2" for ticked, as soon as the box changes.
void ManageFilesWidget::onHardwareStateChanged(int state) {
  ConfigIni::setValue("setting.ini", "HardwareAcceleration", QString::number(state));
}

// Creates updater_, which onAboutVersion() depends on. The links are worked out once from the
// current server and language, so a later change of either does not reach a page already built.
void ManageFilesWidget::initManageAboutWidget() {
  about_page_ = new QWidget(stack_);
  auto* grid = new QGridLayout(about_page_);
  logo_ = new QLabel(about_page_);
  logo_->setFixedSize(160, 160);
  logo_->setPixmap(QPixmap(":/res/imgs/about_logo.png").scaled(160, 160, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  grid->addWidget(logo_, 0, 0, 4, 12, Qt::AlignHCenter | Qt::AlignBottom);

  updater_ = new VersionUpdater(this);
  updater_->init();
  version_label_ = new QLabel(updater_->localVersion().toString(), about_page_);
  version_label_->setFixedWidth(160);
  version_label_->setAlignment(Qt::AlignCenter);
  grid->addWidget(version_label_, 4, 0, 1, 12, Qt::AlignHCenter);

  check_btn_ = new QPushButton(tr("Check Version"), about_page_);
  check_btn_->setFixedSize(160, 40);
  check_btn_->setStyleSheet("QPushButton:pressed{color:#4A70A5;}");
  connect(check_btn_, &QPushButton::clicked, this, &ManageFilesWidget::onAboutVersion);
  grid->addWidget(check_btn_, 5, 0, 1, 12, Qt::AlignHCenter);

  const QString abbreviation = ClientContext::currentMainServerNew().abbreviation;
  const QString country = abbreviation.toLower();
  // Every language pack other than English, and no pack at all, gets the "zh" pages.
  const QString language = languagePackName().toUpper() == "ENGLISH" ? "en" : "zh";
  // Compares the abbreviation as it came from the server, in upper case; the lower-case copy is
  // used just for the agreement and policy addresses.
  const QString store = Deployment::value(abbreviation == "CN" ? "store_url_cn" : "store_url_global");
  links_row_ = new QWidget(about_page_);
  auto* links = new QHBoxLayout(links_row_);
  links->setSpacing(160);
  const auto link = [this](const QString& address, const QString& caption) {
    // Both values go into one arg() call, so text inserted for %1 is not scanned again. With
    // chained calls, an address containing "%2F" would have its "%2" replaced by the caption.
    auto* label = new QLabel(QString("%1%2").arg(QString(kLinkAnchor).arg(address), caption), links_row_);
    label->setTextFormat(Qt::RichText);
    connect(label, &QLabel::linkActivated, this, [](const QString& a) { WebLink::open(a); });
    return label;
  };
  store_link_ = link(store, tr("Qivora Store"));
  agreement_link_ = link(ClientContext::getUserAgreementUrl(country, language), tr("User Agreement"));
  privacy_link_ = link(ClientContext::getPrivacyPolicyUrl(country, language), tr("Privacy Policy"));
  links->addStretch();
  links->addWidget(store_link_);
  links->addWidget(agreement_link_);
  links->addWidget(privacy_link_);
  links->addStretch();
  grid->addWidget(links_row_, 6, 0, 1, 12);

  revoke_btn_ = new QPushButton(tr("Revoke consent to the Privacy Policy"), about_page_);
  revoke_btn_->setFixedSize(languagePackName().toLower() == "english" ? 300 : 160, 40);
  connect(revoke_btn_, &QPushButton::clicked, this, &ManageFilesWidget::onRevokePrivacyPolicy);
  grid->addWidget(revoke_btn_, 7, 0, 1, 12, Qt::AlignHCenter);
  // Explicitly hidden, so showing the page does not reveal the button; it needs its own show()
  // call.
  revoke_btn_->hide();

  notice_row_ = new QWidget(about_page_);
  auto* noticeLayout = new QHBoxLayout(notice_row_);
  notice_ = new QLabel(tr("About Notice"), notice_row_);
  notice_->setAlignment(Qt::AlignCenter);
  noticeLayout->addWidget(notice_);
  grid->addWidget(notice_row_, 8, 0, 1, 12);
  stack_->addWidget(about_page_);
}

// Compares the versions number by number, so 1.10.0 counts as newer than 1.9.0. A null offered
// version sorts below any real one and leads to the "already latest" message.
void ManageFilesWidget::onAboutVersion() {
  if (!updater_) return;
  const QVersionNumber local = updater_->localVersion();
  const QVersionNumber offered = updater_->netVersion();
  auto* box = new MMessageBox(this);
  if (offered > local) {
    const int answer = box->display(
        tr("Current Version"),
        tr("current_version:%1, new version:%2, update it?").arg(local.toString(), offered.toString()),
        MMessageBox::TypeOkCancel);
    if (answer == 1) WebLink::open(updater_->netVersionUrl());
  } else {
    box->display(tr("Current Version"), tr("current_version:%1, already latest").arg(local.toString()),
                 MMessageBox::TypeOk);
  }
  delete box;
}

// The dialog has no parent, so nothing else deletes it and it is freed here once exec() returns.
// On confirmation the signal is passed on first, and closing the dialog then ends exec().
void ManageFilesWidget::onRevokePrivacyPolicy() {
  auto* dialog = new RevokePrivacyPolicy(nullptr);
  dialog->resize(500, 350);
  connect(dialog, &RevokePrivacyPolicy::sig_RevokePrivacyPolicy, this, [this, dialog]() {
    Q_EMIT revokePrivacyPolicy();
    dialog->close();
  });
  dialog->exec();
  delete dialog;
}
