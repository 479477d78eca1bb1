// The vendor-cloud event dialog: frame, construction and tear-down, the
// calendar with its month marks, the event-type popup, the expiry query, the
// loading dialog and messages, the picture download and the enlarged size.
#include "events/HouseKeepingWidgetQivora.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

#include "QIVWidgets/Controls.h"
#include "QIVWidgets/LoadingDialog.h"
#include "QIVWidgets/StatusInfoFrame.h"
#include "camera/VlcPlayer.h"
#include "cloud/QIViotApi.h"
#include "core/ClientConfig.h"
#include "core/ClientContext.h"
#include "events/HouseKeepingTitleBar.h"
#include "events/QivoraEventRows.h"
#include "events/QivoraEventTunables.h"

namespace {

// This style and the next differ just in their base rule. The hover and pressed looks are the
// same, and the selected look equals the hover look.
const char kSelectedTypeStyle[] =
    "QPushButton{background-color:rgba(0,188,156,0.1);color:#00BC9C;border:2px solid rgb(242,242,242);"
    "border-radius:15px;padding-left:30px;text-align:left;font-size:18px;}"
    "QPushButton:hover{background-color:rgba(0,188,156,0.1);color:#00BC9C;}"
    "QPushButton:pressed{background-color:rgba(0,188,156,0.1);color:#00BC9C;border-style:inset;}";
const char kNormalTypeStyle[] =
    "QPushButton{background-color:#F2F2F2;color:black;border:2px solid rgb(242,242,242);"
    "border-radius:15px;padding-left:30px;text-align:left;font-size:18px;}"
    "QPushButton:hover{background-color:rgba(0,188,156,0.1);color:#00BC9C;}"
    "QPushButton:pressed{background-color:rgba(0,188,156,0.1);color:#00BC9C;border-style:inset;}";
const char kGreyText[] = "color: #7F7F7F;font-size: 18px;";
const char kGreenText[] = "color: #00BC9C;font-size: 18px;";
const char kTipStyle[] =
    "background-color: rgba(20, 20, 20, 0);color: rgb(255,255,255);qproperty-alignment: AlignCenter;"
    "min-height: 32px;";
const char kFailedTipStyle[] =
    "background-color: rgba(20, 20, 20, 0);color: rgb(255,0,0);qproperty-alignment: AlignCenter;"
    "min-height: 32px;";

// With a parent this is the screen the parent is on, whichever that is; the primary screen is
// asked for just when there is no parent. The fixed rectangle keeps the centring arithmetic usable
// when no screen is found.
QRect primaryScreenGeometry(QWidget* parent) {
  QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
}

}  // namespace

HouseKeepingWidgetQivora::HouseKeepingWidgetQivora(QWidget* parent, const optParams& opt)
    : QDialog(parent), opt_(opt) {
  qInfo("1");
  // Without a system frame there is nothing to drag or close the dialog by, so the title bar does
  // both. It gets this dialog twice: as the parent it moves and as the window its size slots act
  // on.
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint);
  setMinimumSize(1177, 632);
  setStyleSheet(QStringLiteral("QWidget#house_keeping_widget_{background-color: rgb(255, 255, 255);}"));

  title_bar_ = new HouseKeepingTitleBar(this, this);
  title_bar_->setTitle(opt_.name);
  if (opt_.fromOfflinePage == 1) {
    title_bar_->setFlag(tr("offline"));
    title_bar_->setFlagStyle(
        QStringLiteral("font-size:14px;color:rgb(255,255,255);background-color:#e74d4d;"));
  } else {
    title_bar_->setFlag(tr("online"));
    title_bar_->setFlagStyle(
        QStringLiteral("font-size:14px;color:rgb(255,255,255);background-color:#4A70A5;"));
  }
  connect(title_bar_, &HouseKeepingTitleBar::closeButtonClicked, this, &HouseKeepingWidgetQivora::onWidgetClose);

  // Today's cache folders; a level that cannot be made shows when a video
  // loads (its folder comes out empty).
  const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
  ClientConfig::FileFullPath({QStringLiteral("event"), today, QStringLiteral("video")});
  ClientConfig::FileFullPath({QStringLiteral("event"), today, QStringLiteral("img")});

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(title_bar_);
  content_ = new QWidget(this);
  content_->setObjectName(QStringLiteral("house_keeping_widget_"));
  outer->addWidget(content_);

  auto* content_layout = new QHBoxLayout(content_);
  content_layout->setContentsMargins(5, 5, 5, 5);
  content_layout->setSpacing(5);
  video_pane_ = new QWidget(content_);
  video_pane_->setObjectName(QStringLiteral("house_keeping_video_pane_"));
  video_pane_->setStyleSheet(QStringLiteral("background-color:rgb(0, 0, 0)"));
  event_pane_ = new QWidget(content_);
  // The cap overrides the 2:1 stretch in a wide window. At 1177 pixels, margins and spacing leave
  // 1162, and a third of that is about 387, under the cap. At 1920 a third would be 635, so this
  // pane stops at 400 and the video pane takes the rest.
  event_pane_->setMaximumWidth(400);
  content_layout->addWidget(video_pane_, 2);
  content_layout->addWidget(event_pane_, 1);

  video_grid_ = new QGridLayout(video_pane_);
  video_grid_->setContentsMargins(0, 0, 0, 0);
  video_grid_->setSpacing(0);
  picture_label_ = new QLabel(video_pane_);
  picture_label_->setObjectName(QStringLiteral("house_keeping_picture_"));
  // The pixmap is stretched to the label's size without regard to its aspect ratio.
  picture_label_->setScaledContents(true);
  video_grid_->addWidget(picture_label_, 1, 0);
  status_frame_ = new StatusInfoFrame(video_pane_);
  status_frame_->setStyleSheet(QStringLiteral("background:transparent;"));
  // The status frame spans rows 0 to 2 and so lies over the picture, which sits in row 1.
  video_grid_->addWidget(status_frame_, 0, 0, 3, 1);
  status_frame_->hide();
  // The message label is in no layout, so placeMessageLabel has to position it again whenever the
  // pane's size changes.
  message_label_ = new QLabel(video_pane_);
  message_label_->setWordWrap(true);
  message_label_->setAlignment(Qt::AlignCenter);
  message_label_->setStyleSheet(QStringLiteral("color: rgb(255,255,255);background:transparent;"));
  message_label_->resize(200, 50);
  message_label_->hide();

  auto* event_layout = new QVBoxLayout(event_pane_);
  event_layout->setContentsMargins(5, 5, 5, 5);
  event_layout->setSpacing(5);
  event_bar_ = new QWidget(event_pane_);
  event_bar_->setObjectName(QStringLiteral("house_keeping_event_bar_widget_"));
  list_page_ = new QWidget(event_pane_);
  list_page_->setStyleSheet(QStringLiteral("border:0px solid;"));
  event_layout->addWidget(event_bar_, 1);
  event_layout->addWidget(list_page_, 11);

  // The order matters: this first call creates the type popup and its button, which
  // initEventTypeSubCtrls fills, and the event list, which the connections below need.
  initHouseKeepingEventBarSubCtrls();
  initPlayingSubCtrls();
  initEventTypeSubCtrls();

  connect(event_list_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          &HouseKeepingWidgetQivora::slot_listWidgetAllScrollBar_valueChanged);
  connect(event_list_, &QListWidget::itemSelectionChanged, this, &HouseKeepingWidgetQivora::onSelectionChanged);
  // The dialog's own signals drive its own slots. Emitted on the GUI thread, the slot runs at
  // once; emitted from another thread, it is queued to the GUI thread.
  connect(this, &HouseKeepingWidgetQivora::eventDateChanged, this, &HouseKeepingWidgetQivora::onEventDateChanged);
  connect(this, &HouseKeepingWidgetQivora::loadEventImg, this, &HouseKeepingWidgetQivora::onLoadEventImg);
  connect(this, &HouseKeepingWidgetQivora::showEventList, this, &HouseKeepingWidgetQivora::onShowEventList);
  connect(this, &HouseKeepingWidgetQivora::loadEventStart, this, &HouseKeepingWidgetQivora::onLoadEventStart);
  connect(this, &HouseKeepingWidgetQivora::loadEventComplete, this, &HouseKeepingWidgetQivora::onLoadEventComplete);

  // From here on, choosing an event type also reloads the selected day; the calendar and its
  // connection exist by now.
  calendarReady = true;
  setPlayButtonVisible(false);
  if (!loading_) {
    loading_ = new LoadingDialog(nullptr);
    loading_->setModal(true);
  }
  // Keys reach the dialog through its focus; a keyboard grab would take
  // every key from the user's other programs too.
  setFocusPolicy(Qt::StrongFocus);
  setFocus();

  // The first load takes the same path as a user's click on today in the calendar. With the dialog
  // as its context, the timer does not fire once the dialog is gone.
  QTimer::singleShot(QivoraEventTunables::kFirstLoadMs, Qt::PreciseTimer, this, [this] {
    Q_EMIT calendar_->clicked(QDate::currentDate());
    GetExpireTime();
  });
  initPlayer();
}

HouseKeepingWidgetQivora::~HouseKeepingWidgetQivora() {
  qInfo("1 D");
  qDebug("~HouseKeeping Qivora");
  // Pictures still being decoded reach nothing of a dialog being taken down.
  rowPictures_.drop();
  panePicture_.drop();
  events_.clear();
  if (event_list_) event_list_->clear();
  // The loading dialog was made without a parent, so Qt's deletion of children does not reach it
  // and it has to be deleted here.
  delete loading_;
  loading_ = nullptr;
  if (player_) {
    player_->stop();
    delete player_;
    player_ = nullptr;
  }
}

void HouseKeepingWidgetQivora::setArrow(QPushButton* arrow, bool up) {
  const QPixmap p(up ? QStringLiteral(":/res/btns/icon_up.png") : QStringLiteral(":/res/btns/icon_down.png"));
  arrow->setIcon(QIcon(p.scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  arrow->setIconSize(QSize(20, 20));
}

void HouseKeepingWidgetQivora::initHouseKeepingEventBarSubCtrls() {
  auto* bar = new QHBoxLayout(event_bar_);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(0);
  auto* date_half = new QHBoxLayout;
  auto* type_half = new QHBoxLayout;
  date_btn_ = new QPushButton(event_bar_);
  date_btn_->setObjectName(QStringLiteral("pBtn_event_Date_"));
  date_arrow_ = new QPushButton(event_bar_);
  date_arrow_->setObjectName(QStringLiteral("pBtn_event_Arrow_"));
  type_btn_ = new QPushButton(event_bar_);
  type_btn_->setObjectName(QStringLiteral("pBtn_event_Type_"));
  type_arrow_ = new QPushButton(event_bar_);
  type_arrow_->setObjectName(QStringLiteral("pBtn_event_Type_Arrow_"));
  for (QPushButton* b : {date_btn_, type_btn_}) b->setStyleSheet(kGreyText);
  for (QPushButton* b : {date_arrow_, type_arrow_}) setArrow(b, false);
  date_btn_->setText(QDate::currentDate().toString(QStringLiteral("MM/dd")));
  date_half->addStretch();
  date_half->addWidget(date_btn_);
  date_half->addWidget(date_arrow_);
  date_half->addStretch();
  type_half->addStretch();
  type_half->addWidget(type_btn_);
  type_half->addWidget(type_arrow_);
  type_half->addStretch();
  bar->addLayout(date_half, 1);
  bar->addLayout(type_half, 1);
  // The text button and its arrow share one slot, so either of them opens and closes the panel.
  connect(date_btn_, &QPushButton::clicked, this, &HouseKeepingWidgetQivora::onShowCalendarWidget);
  connect(date_arrow_, &QPushButton::clicked, this, &HouseKeepingWidgetQivora::onShowCalendarWidget);
  connect(type_btn_, &QPushButton::clicked, this, &HouseKeepingWidgetQivora::onShowEventTypeWidget);
  connect(type_arrow_, &QPushButton::clicked, this, &HouseKeepingWidgetQivora::onShowEventTypeWidget);

  // The list, the calendar and the type popup share one grid cell and lie on top of each other.
  // The two show slots decide which one is seen through hide, show and raise.
  auto* stack = new QGridLayout(list_page_);
  stack->setContentsMargins(0, 0, 0, 0);
  list_holder_ = new QWidget(list_page_);
  auto* list_layout = new QVBoxLayout(list_holder_);
  list_layout->setContentsMargins(0, 0, 0, 0);
  event_list_ = new QListWidget(list_holder_);
  event_list_->setObjectName(QStringLiteral("m_lwEvent_"));
  event_list_->setViewMode(QListView::ListMode);
  event_list_->setResizeMode(QListView::Adjust);
  event_list_->setIconSize(QSize(QivoraEventTunables::kRowPictureWidth, QivoraEventTunables::kRowPictureHeight));
  // Right-to-left layout puts an item's icon to the right of its text.
  event_list_->setLayoutDirection(Qt::RightToLeft);
  event_list_->setFocusPolicy(Qt::NoFocus);
  // The scroll bar is hidden but still exists, and its value changes with the wheel. The
  // constructor listens to that value.
  event_list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  event_list_->setStyleSheet(
      QStringLiteral("QListWidget{background-color:none;border:none;border-color:rgb(255,255,255);font-size: 18px;}"
                     "QListWidget::item:hover{color:rgb(0,0,0);border:0px solid;}"
                     "QListWidget::item:selected{color:%1;border:none;}"
                     "QListWidget::item:pressed{color:%1;border:none;}")
          .arg(QStringLiteral("#00BC9C")));
  list_layout->addWidget(event_list_);
  stack->addWidget(list_holder_, 0, 0);

  calendar_holder_ = new QWidget(list_page_);
  calendar_ = new QIVCalendarWidget(calendar_holder_);
  const LanguagePack* pack = ClientContext::currentLanguagePack();
  // A missing language pack falls back to English, like any pack other than the Chinese one.
  calendar_->setLocale(pack && pack->id == LANG_CHINESE ? QLocale(QLocale::Chinese, QLocale::China)
                                                        : QLocale(QLocale::English, QLocale::UnitedStates));
  calendar_->setMaximumDate(QDate::currentDate());
  calendar_->setSelectedDate(QDate::currentDate());
  calendar_->setNavigationBarVisible(true);
  calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  calendar_->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
  calendar_->setStyleSheet(QStringLiteral("QTableView{selection-background-color: rgb(95, 184, 191)}"));
  calendar_->hide();
  calendar_holder_->hide();
  stack->addWidget(calendar_holder_, 0, 0);
  // Queued, so that onEditDateChanged runs from the event loop after the emitting code has
  // returned. onSelectEventType emits this signal in the middle of its loop and so finishes
  // restyling the buttons before the reload begins.
  connect(calendar_, &QCalendarWidget::clicked, this, &HouseKeepingWidgetQivora::onEditDateChanged,
          Qt::QueuedConnection);
  connect(calendar_, &QCalendarWidget::currentPageChanged, this, &HouseKeepingWidgetQivora::onCurrentPageChanged);

  type_popup_ = new QWidget(list_page_);
  type_popup_->hide();
  stack->addWidget(type_popup_, 0, 0);

  no_record_label_ = new QLabel(event_list_);
  no_record_label_->setTextFormat(Qt::RichText);
  no_record_label_->setWordWrap(true);
  const QString picture = QStringLiteral(":/res/btns/activity_alarm_common_no_bg.png");
  // The label shows rich text, so the translated text is escaped; a "<" in it would otherwise be
  // read as markup. Passing both values to one arg call fills the two places in a single pass, so
  // a "%1" within a value is left alone.
  no_record_label_->setText(
      QStringLiteral("<p align='center'><img src='%1' width='60' height='60'/></p><p align='center'>%2</p>")
          .arg(picture, tr("NothingUnusualDetected").toHtmlEscaped()));
  no_record_label_->hide();
}

// Fills the popup with one button for each event type the product's profile yields, and takes the
// first type as the current one. With no types, the current code, name and display key stay empty.
void HouseKeepingWidgetQivora::initEventTypeSubCtrls() {
  eventTypes_ = QivoraEventRows::typesFor(ClientContext::queryDevProfile(opt_.productKey));
  auto* grid = new QGridLayout(type_popup_);
  grid->setSpacing(10);
  grid->setContentsMargins(30, 30, 30, 30);
  for (int i = 0; i < eventTypes_.size(); ++i) {
    auto* b = new QPushButton(type_popup_);
    // onSelectEventType finds the type of a clicked button by this object name, so the names have
    // to differ from each other.
    b->setObjectName(eventTypes_[i].name);
    // The key is known only at run time, so it has to be in the translations under this class's
    // context; without an entry the name itself is shown.
    b->setText(tr(eventTypes_[i].name.toUtf8().constData()));
    b->setFixedHeight(40);
    // Row 0 is drawn as selected because it becomes the current type below.
    b->setStyleSheet(i == 0 ? kSelectedTypeStyle : kNormalTypeStyle);
    grid->addWidget(b, i, 0);
    connect(b, &QPushButton::clicked, this, &HouseKeepingWidgetQivora::onSelectEventType);
  }
  // With fewer than six types an empty widget below the buttons takes up the spare height, so the
  // fixed-height buttons stay together at the top. With four types the buttons fill rows 0 to 3
  // and the filler spans rows 4 to 8.
  if (eventTypes_.size() < 6) grid->addWidget(new QWidget(type_popup_), eventTypes_.size(), 0, 5, 1);
  if (!eventTypes_.isEmpty()) {
    curTypes_ = eventTypes_[0].code;
    curName_ = eventTypes_[0].name;
    curDisplay_ = eventTypes_[0].displayKey;
  }
  type_btn_->setText(tr(curName_.toUtf8().constData()));
  type_popup_->hide();
}

// Makes the clicked button's type the current one and gives the other buttons the normal style.
// sender() is null when this is called directly and not through a signal, and then nothing
// changes.
void HouseKeepingWidgetQivora::onSelectEventType() {
  QObject* from = sender();
  if (!from) return;
  for (const DeviceEventType& row : eventTypes_) {
    if (from->objectName() == row.name) {
      static_cast<QPushButton*>(from)->setStyleSheet(kSelectedTypeStyle);
      curTypes_ = row.code;
      curName_ = row.name;
      curDisplay_ = row.displayKey;
      // Reloads the same day for the new type. The three current values are set before this, so
      // the reload finds them in place.
      if (calendarReady) Q_EMIT calendar_->clicked(selectedDate_);
    } else if (auto* other = type_popup_->findChild<QPushButton*>(row.name)) {
      other->setStyleSheet(kNormalTypeStyle);
    }
  }
}

// Toggles the calendar. Each click first asks for the marks of the selected day's year; the answer
// comes later, in onCalendarInfoV2, and may arrive after the calendar is already shown.
void HouseKeepingWidgetQivora::onShowCalendarWidget() {
  const QString year = selectedDate_.toString(QStringLiteral("yyyy"));
  QueryMonthRecord(year);
  // The open type popup is closed through its own button, which also resets its arrow and colour.
  // The calendar is hidden while the popup is open, so that slot does not click back into this
  // one.
  if (type_popup_->isVisible()) type_btn_->click();
  if (calendar_->isVisible()) {
    setArrow(date_arrow_, false);
    date_btn_->setStyleSheet(QStringLiteral("color: #7F7F7F;font-size:18px;"));
    calendar_->hide();
    calendar_holder_->hide();
    list_holder_->show();
    list_holder_->raise();
  } else {
    setArrow(date_arrow_, true);
    date_btn_->setStyleSheet(QStringLiteral("color: #00BC9C;font-size:18px;"));
    // The holder has no layout, so the calendar is sized by hand to the full width and upper half
    // of the list: a list of 380 by 500 gives a calendar of 380 by 250.
    calendar_->setGeometry(0, 0, list_holder_->width(), list_holder_->height() / 2);
    // A widget counts as visible only when its ancestors are too. The calendar and its holder are
    // therefore switched together, or the isVisible tests in both toggles would give the wrong
    // branch.
    calendar_->show();
    calendar_holder_->show();
    calendar_holder_->raise();
  }
}

// The mirror of onShowCalendarWidget: it closes an open calendar through the date button, then
// toggles the type popup. Unlike the calendar, the popup replaces the list, so the list is hidden
// while it is open.
void HouseKeepingWidgetQivora::onShowEventTypeWidget() {
  if (calendar_->isVisible()) date_btn_->click();
  if (type_popup_->isVisible()) {
    setArrow(type_arrow_, false);
    type_btn_->setStyleSheet(kGreyText);
    type_popup_->hide();
    list_holder_->show();
    list_holder_->raise();
  } else {
    setArrow(type_arrow_, true);
    type_btn_->setStyleSheet(kGreenText);
    list_holder_->hide();
    type_popup_->show();
    type_popup_->raise();
  }
}

void HouseKeepingWidgetQivora::QueryMonthRecord(const QString& year) {
  const QJsonObject body{{"productKey", opt_.productKey}, {"deviceId", opt_.iotId}, {"year", year}};
  QPointer<HouseKeepingWidgetQivora> guard(this);
  // The task owns its request object; the answer reaches the dialog on the
  // GUI thread only while the dialog exists.
  QtConcurrent::run([guard, body] {
    QIViotApi api(nullptr);
    // The direct connection runs the lambda in the thread that emits the signal, so the delivery
    // needs no event loop in the pool thread. The request object lives on the task's stack and
    // ends with it.
    QObject::connect(&api, &QIViotApi::eventCalendarInfoV2Ready, &api,
                     [guard](int ret, QJsonObject result) {
                       // The guard is tested inside the queued call and not in the task. Widgets
                       // are destroyed on the GUI thread, so the dialog cannot vanish between the
                       // test and the call.
                       QMetaObject::invokeMethod(
                           qApp,
                           [guard, ret, result] {
                             if (guard) guard->onCalendarInfoV2(ret, result);
                           },
                           Qt::QueuedConnection);
                     },
                     Qt::DirectConnection);
    api.getCalendarInfoV2(body);
  });
}

// Marks the days whose key is a valid date and whose value is the boolean true. A false or
// non-boolean value, or a key such as a 30 February, is skipped. A failed request or an answer
// without marked days leaves the calendar as it was.
void HouseKeepingWidgetQivora::onCalendarInfoV2(int ret, QJsonObject result) {
  // The task that asked owns its request object.
  qDebug("onCalendarInfoV2");
  if (ret != 0) return;
  QList<QDate> days;
  for (auto it = result.constBegin(); it != result.constEnd(); ++it) {
    if (it.value().isBool() && it.value().toBool()) {
      const QDate d = QDate::fromString(it.key(), QStringLiteral("yyyy-MM-dd"));
      if (d.isValid()) days << d;
    }
  }
  if (!days.isEmpty()) calendar_->InitMonthDate(days);
}

// Turning the page sends no request; the marks are asked for by whole years when the date button
// is clicked.
void HouseKeepingWidgetQivora::onCurrentPageChanged(int, int) {}

void HouseKeepingWidgetQivora::GetExpireTime() {
  const QJsonObject body{{"model", opt_.productKey}, {"deviceId", opt_.iotId}};
  // This request object belongs to the dialog, unlike the one in QueryMonthRecord, and so lasts
  // until the dialog is destroyed.
  expiry_api_ = new QIViotApi(this);
  connect(expiry_api_, &QIViotApi::eventExpireTime, this, &HouseKeepingWidgetQivora::onGetExpireTime);
  expiry_api_->getEventExpireTime(body);
}

void HouseKeepingWidgetQivora::onGetExpireTime(int ret, AppVipExpireTime appExpireTime) {
  qInfo("appExpireTime::expirationButShow %d--------%lld", appExpireTime.expirationButShow,
        static_cast<long long>(appExpireTime.expireTime));
  // A failed query keeps the earlier value. That value starts at 0, with which the download button
  // saves the video and not the picture.
  if (ret == 0) expirationButShow = appExpireTime.expirationButShow;
}

// Shows the loading dialog with its normal text. Style and text are set anew each time because
// onLoadEventFailed leaves them red and with an error code.
void HouseKeepingWidgetQivora::onLoadEventStart() {
  if (!loading_) {
    loading_ = new LoadingDialog(nullptr);
    loading_->setModal(true);
  }
  loading_->moveToCenter(video_pane_);
  loading_->setTipsTextStyle(kTipStyle);
  loading_->setTipsText(tr("loading_dialog_tip"));
  // The dialog is modal and cannot be cancelled, so each path that shows it has to lead to
  // onLoadEventComplete or hide it itself; otherwise the user stays locked out.
  loading_->setCanCancel(false);
  loading_->setVisibleCancel(false);
  loading_->show();
}

void HouseKeepingWidgetQivora::onLoadEventComplete() {
  if (loading_) loading_->hide();
}

// Reports a failed load in two places: the loading dialog shows the error for kFailureTipMs and is
// then hidden through loadEventComplete, while the label over the video keeps the same text for
// kMessageShowMs. Without a loading dialog neither is shown.
void HouseKeepingWidgetQivora::onLoadEventFailed(int ret) {
  if (!loading_) return;
  const QString text = tr("loading_dialog_tip_ErrorCode") + QString::number(ret);
  loading_->setTipsTextStyle(kFailedTipStyle);
  loading_->setTipsText(text);
  QTimer::singleShot(QivoraEventTunables::kFailureTipMs, this, [this] { Q_EMIT loadEventComplete(); });
  message_label_->setText(text);
  placeMessageLabel();
  message_label_->show();
  message_label_->raise();
  QTimer::singleShot(QivoraEventTunables::kMessageShowMs, this, &HouseKeepingWidgetQivora::showMsgInfoClr);
}

void HouseKeepingWidgetQivora::showMsgInfoClr() {
  message_label_->clear();
  message_label_->hide();
}

void HouseKeepingWidgetQivora::placeMessageLabel() {
  // Centred across the pane, 50 pixels below its top: in a pane 800 wide the 200 wide label starts
  // at x 300.
  message_label_->setGeometry((video_pane_->width() - 200) / 2, 50, 200, 50);
}

// Saves the selected event, as its video when expirationButShow is 0 and as its picture otherwise.
// The video path returns while its load may still be going on; the picture path finishes here.
void HouseKeepingWidgetQivora::onDownLoadBtnClicked() {
  if (expirationButShow == 0) {
    // With video the button saves the event's video.
    onLoadEventStart();
    // Without segments there is nothing to save, so the loading dialog just shown is taken away
    // again.
    if (segmentRows_.isEmpty()) {
      onLoadEventComplete();
      return;
    }
    downloading = true;
    videoFailed = false;
    // The save notes the number its load is about to get: with loadSerial_ at 4 it expects load 5.
    // This and the two flags are set before the call because segments download in a nested event
    // loop, so other events can be handled before the call returns.
    downloadLoad_ = loadSerial_ + 1;
    GetEventVideoData(true, segmentRows_);
    return;
  }
  onLoadEventStart();
  // The picture is saved as it came (a whole JPEG, checked when its row
  // took it), without the decryption's padding: nothing is decoded or
  // encoded again.
  const QByteArray& bytes = currentPictureEvent_.picture;
  const qsizetype length = QivoraEventMedia::jpegLength(bytes);
  if (length > 0) {
    const QString target = ClientConfig::recordFileFullPath(opt_.name, QStringLiteral("jpg"));
    // QSaveFile writes to a temporary file and puts it in place on commit. If opening or writing
    // fails, commit is not reached, and no half-written picture appears under the target name.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes.constData(), length) != length || !out.commit())
      qWarning().noquote() << "cannot save the event picture" << target << out.errorString();
  }
  // Reached after a failed save and with no picture as well, so the modal dialog does not stay up.
  if (loading_) loading_->hide();
}

void HouseKeepingWidgetQivora::onFullScreenBtnClicked() { doFullScreen(true); }
void HouseKeepingWidgetQivora::onNormalScreenBtnClicked() { doFullScreen(false); }

// Switches between the normal and the enlarged size and swaps the two size buttons. The state is
// kept in the dialog's own isFullScreen flag, which hides QWidget's method of that name; the
// window is not put into Qt's full-screen state. A call for the current state does nothing.
void HouseKeepingWidgetQivora::doFullScreen(bool full) {
  if (full == isFullScreen) return;
  isFullScreen = full;
  normal_btn_->setVisible(full);
  full_btn_->setVisible(!full);
  const QRect screen = primaryScreenGeometry(parentWidget());
  if (full) {
    // Leaves 30 pixels free above and below: a 1920 by 1080 screen gives a window of 1920 by 1020
    // at y 30. The centring done in resizeEvent arrives at the same place, since (1080 - 1020) / 2
    // is 30.
    setGeometry(screen.x(), screen.y() + 30, screen.width(), screen.height() - 60);
  } else {
    resize(1177, 632);
    centreOnScreen();
  }
}

void HouseKeepingWidgetQivora::centreOnScreen() {
  const QRect screen = primaryScreenGeometry(parentWidget());
  // The screen's own origin is added so that this also works on a second monitor. For 1177 by 632
  // on a 1920 by 1080 screen the offsets are 371 and 224, the division rounding down.
  move(screen.x() + (screen.width() - width()) / 2, screen.y() + (screen.height() - height()) / 2);
}

// Each change of size centres the dialog again, so a position the user dragged it to is lost then.
// The bars are tested for null because initPlayingSubCtrls creates them later than the window
// itself.
void HouseKeepingWidgetQivora::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  centreOnScreen();
  if (top_bar_) top_bar_->raise();
  if (bottom_bar_) bottom_bar_->raise();
  placeMessageLabel();
}

void HouseKeepingWidgetQivora::keyPressEvent(QKeyEvent* e) {
  qDebug("keyPressEvent------------");
  // QDialog would take Escape as a rejection and end the dialog without the steps in
  // onWidgetClose. Here the key just leaves the enlarged size, and at normal size it is swallowed
  // without effect.
  if (e->key() == Qt::Key_Escape) {
    qDebug("keyPressEvent------------11111111111111111");
    doFullScreen(false);
    e->accept();
    return;
  }
  qDebug("keyPressEvent------------22222222222222");
  QDialog::keyPressEvent(e);
}

// Tears down in order: the closing flag goes up first so that it is set while the rest runs, then
// the player stops, the picture fetches are cancelled and the pane's decoding job and image are
// dropped. The window closes last.
void HouseKeepingWidgetQivora::onWidgetClose() {
  qInfo("1 C");
  closing = true;
  stopPlayer();
  PictureFuturesCancel();
  panePicture_.drop();
  paneImage_ = QImage();
  // Blocks the GUI thread, so no queued call or timer of the dialog runs during the pause, while
  // other threads carry on.
  QThread::msleep(QivoraEventTunables::kClosePauseMs);
  close();
}
