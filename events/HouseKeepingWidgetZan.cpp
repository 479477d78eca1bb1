// The platform-family event dialog: frame, construction and tear-down,
// calendar and month marks, event types, plan query, tips, picture download,
// enlarged size and keyboard. The list and the video pane have files of
// their own.
#include "events/HouseKeepingWidgetZan.h"

#include <set>

#include <QApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "QIVWidgets/Controls.h"
#include "QIVWidgets/LoadingDialog.h"
#include "QIVWidgets/StatusInfoFrame.h"
#include "camera/CMyViewerGl.h"
#include "cloud/QIViotApi.h"
#include "core/ClientConfig.h"
#include "core/ClientContext.h"
#include "events/HouseKeepingTitleBar.h"
#include "events/HouseKeepingZanTunables.h"

namespace T = HouseKeepingZanTunables;

namespace {

// Grey text with the down arrow marks a bar button whose panel is closed, green text with the up
// arrow one whose panel is open. The two toggle methods switch both together.
const char kGreyText[] = "color: #7F7F7F;font-size: 18px;";
const char kGreenText[] = "color: #00BC9C;font-size: 18px;";
const char kIconDown[] = ":/res/btns/icon_down.png";
const char kIconUp[] = ":/res/btns/icon_up.png";
const char kNoRecordImage[] = ":/res/btns/activity_alarm_common_no_bg.png";

// A chosen type looks the same at rest, under the mouse and pressed. The unchosen style below
// borrows those colours for hover and press, so only the base rules differ.
const char kTypeSelectedStyle[] =
    "QPushButton{border:2px solid rgb(242,242,242);border-radius:15px;padding-left:30px;text-align:left;"
    "font-size:18px;background-color:rgba(0,188,156,0.1);color:#00BC9C;}"
    "QPushButton:hover{background-color:rgba(0,188,156,0.1);color:#00BC9C;}"
    "QPushButton:pressed{background-color:rgba(0,188,156,0.1);color:#00BC9C;border-style:inset;}";
const char kTypeNormalStyle[] =
    "QPushButton{border:2px solid rgb(242,242,242);border-radius:15px;padding-left:30px;text-align:left;"
    "font-size:18px;background-color:#F2F2F2;color:black;}"
    "QPushButton:hover{background-color:rgba(0,188,156,0.1);color:#00BC9C;}"
    "QPushButton:pressed{background-color:rgba(0,188,156,0.1);color:#00BC9C;border-style:inset;}";

void setArrow(QPushButton* b, const char* path) {
  b->setIcon(QIcon(QPixmap(path).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  b->setIconSize(QSize(20, 20));
}

}  // namespace

// Offsets are in seconds with the sign of UTC minus local time: UTC+8 gives -8 * 3600 = -28800,
// and UTC-5 gives +18000. An unknown or empty abbreviation gets the same value as CN.
int HouseKeepingWidgetZan::regionOffsetFor(const QString& abbreviation) {
  if (abbreviation == "CN") return -28800;
  if (abbreviation == "US") return 18000;
  if (abbreviation == "DE") return -3600;
  return -28800;
}

// Builds the widgets first, then the signal wiring, then the two worker threads, and loads the
// first day only from a timer. The connections need the widgets to exist, so the init calls have
// to stay above them.
HouseKeepingWidgetZan::HouseKeepingWidgetZan(QWidget* parent, const optParams& opt)
    : QDialog(parent), options(opt) {
  qInfo("0");
  pageEvents = new QList<house_keeping_widget_zan_event>;
  shownEvents = new QList<house_keeping_widget_zan_event>;
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint);
  setMinimumSize(1177, 632);
  setStyleSheet("QWidget#house_keeping_widget_{background-color: rgb(255, 255, 255);}");

  titleBar = new HouseKeepingTitleBar(this, this);
  titleBar->setTitle(options.name);
  connect(titleBar, &HouseKeepingTitleBar::closeButtonClicked, this, &HouseKeepingWidgetZan::onWidgetClose);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  root->addWidget(titleBar);
  contentWidget = new QWidget(this);
  // This name must stay equal to the id selector in the dialog's style sheet above, or the white
  // background is lost.
  contentWidget->setObjectName("house_keeping_widget_");
  contentWidget->setAttribute(Qt::WA_StyledBackground, true);
  root->addWidget(contentWidget);

  auto* content = new QHBoxLayout(contentWidget);
  content->setContentsMargins(5, 5, 5, 5);
  content->setSpacing(5);
  videoPane = new QWidget(contentWidget);
  videoPane->setAttribute(Qt::WA_StyledBackground, true);
  videoPane->setStyleSheet("background-color:rgb(40, 40, 40)");
  eventPane = new QWidget(contentWidget);
  eventPane->setMaximumWidth(400);
  // The panes share the width 2:1 until the event pane reaches its 400 px cap; after that the
  // video takes the rest. At the minimum width, 1177 - 10 (margins) - 5 (spacing) = 1162, so the
  // event pane gets about 387.
  content->addWidget(videoPane, 2);
  content->addWidget(eventPane, 1);

  // This call has to come first: it creates the type popup and the type button that
  // initEventTypeSubCtrls fills, and the list whose scroll bar and selection are connected below.
  initHouseKeepingEventBarSubCtrls();
  initPlayingSubCtrls();
  initEventTypeSubCtrls();

  connect(eventList->verticalScrollBar(), &QScrollBar::valueChanged, this,
          &HouseKeepingWidgetZan::slot_listWidgetAllScrollBar_valueChanged);
  connect(eventList, &QListWidget::itemSelectionChanged, this, &HouseKeepingWidgetZan::onSelectionChanged);
  connect(this, &HouseKeepingWidgetZan::eventDateChanged, this, &HouseKeepingWidgetZan::onEventDateChanged);
  connect(this, &HouseKeepingWidgetZan::loadEventImg, this, &HouseKeepingWidgetZan::onLoadEventImg);
  connect(this, &HouseKeepingWidgetZan::showEventList, this, &HouseKeepingWidgetZan::onShowEventList);
  connect(this, &HouseKeepingWidgetZan::loadEventStart, this, &HouseKeepingWidgetZan::onLoadEventStart);
  connect(this, &HouseKeepingWidgetZan::loadEventComplete, this, &HouseKeepingWidgetZan::onLoadEventComplete);

  // Two threads keep the cloud requests and the stream commands apart, so a slow query does not
  // hold up a pause or a seek. The workers have no parent, since Qt will not move an object with a
  // parent to another thread; the destructor deletes them.
  threadA = new QThread;
  threadA->setObjectName("hk-zan-query");
  workerA = new HouseKeepingWorkerZan;
  workerA->moveToThread(threadA);
  threadA->start();
  threadB = new QThread;
  threadB->setObjectName("hk-zan-player");
  workerB = new HouseKeepingWorkerZan;
  workerB->moveToThread(threadB);
  threadB->start();

  using W = HouseKeepingWorkerZan;
  using D = HouseKeepingWidgetZan;
  // The workers live in other threads, so these signals are queued: an emit returns at once, the
  // slot runs later in the worker's thread, and the answer comes back through this thread's event
  // loop. Argument types must therefore be known to Qt's meta-type system.
  connect(this, &D::sig_QueryMonthRecord, workerA, &W::QueryMonthRecord);
  connect(this, &D::sig_GetEventList, workerA, &W::GetEventList);
  connect(this, &D::sig_GetEventVideo, workerA, &W::GetEventVideo);
  connect(this, &D::sig_DownLoadPicByUrl, workerA, &W::DownLoadPicByUrl);
  connect(this, &D::sig_HlsOpen, workerB, &W::HlsOpen);
  // A stop pauses the stream itself, so its sound stops with the picture.
  connect(this, &D::sig_HlsPause, workerB, &W::HlsPause);
  connect(this, &D::sig_HlsSetSpeed, workerB, &W::HlsSetSpeed);
  connect(this, &D::sig_HlsSeek, workerB, &W::HlsSeek);
  connect(this, &D::sig_HlsGetDuration, workerB, &W::HlsGetDuration);
  connect(this, &D::sig_HlsGetCurrentDuration, workerB, &W::HlsGetCurrentDuration);
  connect(this, &D::sig_HlsPlaySound, workerB, &W::HlsPlaySound);
  connect(this, &D::sig_HlsStopSound, workerB, &W::HlsStopSound);
  connect(this, &D::sig_HlsClose, workerB, &W::HlsClose);
  connect(workerA, &W::sig_QueryMonthRecordFinish, this, &D::onQueryMonthRecordFinished);
  connect(workerA, &W::sig_GetEventListFinish, this, &D::onGetEventListFinished);
  connect(workerA, &W::sig_GetEventVideoFinish, this, &D::onGetEventVideoFinished);
  connect(workerA, &W::sig_DownLoadPicByUrlFinish, this, &D::onDownLoadPicByUrlFinished);
  connect(workerB, &W::sig_HlsOpenFinish, this, &D::onHlsOpenFinished);
  connect(workerB, &W::sig_HlsOpenFailed, this, &D::onHlsOpenFailed);
  connect(workerB, &W::sig_HlsPauseFinish, this, &D::onHlsPauseFinished);
  connect(workerB, &W::sig_HlsSetSpeedFinish, this, &D::onHlsSetSpeedFinished);
  connect(workerB, &W::sig_HlsSeekFinish, this, &D::onHlsSeekFinished);
  connect(workerB, &W::sig_HlsGetDurationFinish, this, &D::onHlsGetDurationFinished);
  connect(workerB, &W::sig_HlsGetCurrentDurationFinish, this, &D::onHlsGetCurrentDurationFinished);
  connect(workerB, &W::sig_HlsPlaySoundFinish, this, &D::onHlsPlaySoundFinished);
  connect(workerB, &W::sig_HlsStopSoundFinish, this, &D::onHlsStopSoundFinished);
  connect(workerB, &W::sig_HlsCloseFinish, this, &D::onHlsCloseFinished);

  regionTimeOffset = regionOffsetFor(ClientContext::currentMainServerNew().abbreviation);

  // Until this is set, onSelectEventType records a choice but does not ask for a reload.
  calendarReady = true;
  hidePlayingControls();
  if (!loadingDialog) {
    loadingDialog = new LoadingDialog(nullptr);
    loadingDialog->setModal(true);
  }

  // The first load emits the calendar's own clicked signal, so it takes the same path as a user
  // picking today. With this dialog as the timer's context, the call is dropped if the dialog is
  // destroyed first.
  QTimer::singleShot(T::kFirstLoadDelayMs, this, [this] { Q_EMIT calendar->clicked(QDate::currentDate()); });

  // Esc must reach keyPressEvent: the dialog takes the keyboard focus rather
  // than grabbing the whole keyboard from every other program.
  setFocusPolicy(Qt::StrongFocus);
  setFocus();
  retranslateUi();
}

// The order matters here: picture work is dropped, then the threads end, then open streams are
// closed, and only then are the workers and event lists freed.
HouseKeepingWidgetZan::~HouseKeepingWidgetZan() {
  qInfo("0 D");
  closing = true;
  dropPictureFetches();
  rowPictures.drop();
  panePicture.drop();
  QThread::msleep(100);
  // quit() lets a slot that is already running finish, and wait() blocks until the thread has
  // ended. A QThread must not be deleted while it runs, and only after this loop may the workers
  // be read and deleted from this thread.
  for (QThread** t : {&threadA, &threadB}) {
    (*t)->quit();
    (*t)->wait();
    delete *t;
    *t = nullptr;
  }
  // A stream still open (the window closed some other way than its close
  // button) is closed here, with its worker's thread already ended; so is
  // one whose open answered after the window began to close (the answer
  // never reached it, and nothing else would ever close that stream).
  std::set<long> open = workerB->openStreams();
  // The set makes sure that a handle known to both the worker and the dialog is closed once: with
  // {5} from the worker and hlsHandle 5, there is one close. Zero or a negative value means the
  // dialog holds no stream.
  if (hlsHandle > 0) open.insert(hlsHandle);
  for (long handle : open) Quex_Stream_Close(handle);
  delete workerA;
  workerA = nullptr;
  delete workerB;
  workerB = nullptr;
  pageEvents->clear();
  delete pageEvents;
  pageEvents = nullptr;
  shownEvents->clear();
  delete shownEvents;
  shownEvents = nullptr;
  // Clearing the list can change its selection. The blocker keeps onSelectionChanged from running
  // now that both event lists are already deleted.
  if (eventList->count() > 0) {
    const QSignalBlocker block(eventList);
    eventList->clear();
  }
  // The loading dialog was created without a parent, so Qt does not free it along with this
  // window.
  delete loadingDialog;
  loadingDialog = nullptr;
}

void HouseKeepingWidgetZan::initHouseKeepingEventBarSubCtrls() {
  auto* paneLayout = new QVBoxLayout(eventPane);
  paneLayout->setContentsMargins(5, 5, 5, 5);
  paneLayout->setSpacing(5);

  eventBar = new QWidget(eventPane);
  eventBar->setObjectName("house_keeping_event_bar_widget_");
  auto* barLayout = new QHBoxLayout(eventBar);
  barLayout->setContentsMargins(0, 0, 0, 0);
  barLayout->setSpacing(0);
  // Takes the button members by reference and assigns them, so each call fills one pair. The
  // stretches on both sides centre text and arrow, and the equal factor gives each half the same
  // width.
  auto makeHalf = [&](QPushButton*& text, QPushButton*& arrow, const char* textName, const char* arrowName) {
    auto* half = new QWidget(eventBar);
    auto* l = new QHBoxLayout(half);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    text = new QPushButton(half);
    text->setObjectName(textName);
    text->setStyleSheet(kGreyText);
    text->setFlat(true);
    arrow = new QPushButton(half);
    arrow->setObjectName(arrowName);
    arrow->setFlat(true);
    setArrow(arrow, kIconDown);
    l->addStretch();
    l->addWidget(text);
    l->addWidget(arrow);
    l->addStretch();
    barLayout->addWidget(half, 1);
  };
  makeHalf(dateBtn, dateArrowBtn, "pBtn_event_Date_", "pBtn_event_Arrow_");
  makeHalf(typeBtn, typeArrowBtn, "pBtn_event_Type_", "pBtn_event_Type_Arrow_");
  dateBtn->setText(QDate::currentDate().toString("MM/dd"));

  listPage = new QWidget(eventPane);
  listPage->setStyleSheet("border:0px solid;");
  auto* stack = new QGridLayout(listPage);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  listHolder = new QWidget(listPage);
  auto* holderLayout = new QVBoxLayout(listHolder);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  eventList = new QListWidget(listHolder);
  eventList->setObjectName("m_lwEvent_");
  eventList->setViewMode(QListView::ListMode);
  eventList->setResizeMode(QListView::Adjust);
  eventList->setIconSize(QSize(T::kRowPictureWidth, T::kRowPictureHeight));
  // Right-to-left layout mirrors the rows, so an item's icon stands to the right of its text.
  eventList->setLayoutDirection(Qt::RightToLeft);
  // A click in the list does not move the keyboard focus to it, so Esc keeps going to the dialog.
  eventList->setFocusPolicy(Qt::NoFocus);
  // The bar is hidden, but its value still changes with the wheel, and that drives the
  // valueChanged slot connected in the constructor. With per-item scrolling the value counts rows,
  // not pixels.
  eventList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  eventList->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  eventList->setStyleSheet(
      QString("QListWidget{background-color:none;border:none;border-color:rgb(255,255,255);font-size:18px;}"
              "QListWidget::item:hover{color:rgb(0,0,0);border:0px solid;}"
              "QListWidget::item:selected{color:%1;border:none;}"
              "QListWidget::item:pressed{color:%1;border:none;}")
          .arg("#00BC9C"));
  holderLayout->addWidget(eventList);

  calendarHolder = new QWidget(listPage);
  calendar = new QIVCalendarWidget(calendarHolder);
  LanguagePack* pack = ClientContext::currentLanguagePack();
  // Only a language pack with id 0 gives Chinese day and month names; any other pack, or none at
  // all, gives English.
  calendar->setLocale(pack && pack->id == 0 ? QLocale(QLocale::Chinese, QLocale::China)
                                            : QLocale(QLocale::English, QLocale::UnitedStates));
  calendar->setMaximumDate(QDate::currentDate());
  calendar->setSelectedDate(QDate::currentDate());
  calendar->setNavigationBarVisible(true);
  calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  calendar->setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
  calendar->hide();
  calendarHolder->hide();

  typePopup = new QWidget(listPage);
  typePopup->hide();

  // The calendar holder lies over the upper half of the list (placed when it
  // opens), outside the layout: the rest of the list stays reachable.
  stack->addWidget(listHolder, 0, 0);
  // The popup shares the list's single grid cell, so onShowEventTypeWidget hides one of them when
  // it shows the other.
  stack->addWidget(typePopup, 0, 0);

  noRecordLabel = new QLabel(eventList);
  noRecordLabel->setWordWrap(true);
  noRecordLabel->setAlignment(Qt::AlignCenter);
  noRecordLabel->hide();

  paneLayout->addWidget(eventBar, 1);
  paneLayout->addWidget(listPage, 11);

  // Besides the user, the first-load timer and onSelectEventType emit clicked, so a new day and a
  // new type both arrive at onEditDateChanged.
  connect(calendar, &QCalendarWidget::clicked, this, &HouseKeepingWidgetZan::onEditDateChanged);
  connect(calendar, &QCalendarWidget::currentPageChanged, this, &HouseKeepingWidgetZan::onCurrentPageChanged);
  connect(dateBtn, &QPushButton::clicked, this, &HouseKeepingWidgetZan::onShowCalendarWidget);
  connect(dateArrowBtn, &QPushButton::clicked, this, &HouseKeepingWidgetZan::onShowCalendarWidget);
  connect(typeBtn, &QPushButton::clicked, this, &HouseKeepingWidgetZan::onShowEventTypeWidget);
  connect(typeArrowBtn, &QPushButton::clicked, this, &HouseKeepingWidgetZan::onShowEventTypeWidget);

  // The plan is queried only for an owned camera. For a shared one, onGetEventVipFinished never
  // runs from here, so the calendar range and hasCloudVideo keep their initial state.
  if (options.owned == 1)
    GetEventVip(QJsonObject{{"deviceId", options.iotId}});
  else
    qInfo("shared camera %s", options.name.toUtf8().constData());
}

void HouseKeepingWidgetZan::initEventTypeSubCtrls() {
  eventTypes = ClientContext::queryDevProfile(options.productKey)->eventList;
  // The fallback also guarantees at least one entry, which the eventTypes[0] reads below depend
  // on.
  if (eventTypes.isEmpty()) {
    eventTypes = {{"0", "All events", "All events show"},
                  {"1", "MOVE detected", "MOVE detected show"},
                  {"3", "PEOPLE detected", "PEOPLE detected show"},
                  {"10", "ABNORMAL_SOUND detected", "ABNORMAL_SOUND detected show"}};
  }
  auto* grid = new QGridLayout(typePopup);
  grid->setSpacing(10);
  grid->setContentsMargins(30, 30, 30, 30);
  for (int i = 0; i < eventTypes.size(); ++i) {
    auto* b = new QPushButton(typePopup);
    // The type name doubles as the object name. onSelectEventType and retranslateUi find the
    // button by it, so names must be unique within the list.
    b->setObjectName(eventTypes[i].name);
    // The key is known only at run time, so each name needs its own entry in the translation
    // files; without one, the name itself is shown.
    b->setText(tr(eventTypes[i].name.toUtf8().constData()));
    b->setFixedHeight(40);
    b->setStyleSheet(i == 0 ? kTypeSelectedStyle : kTypeNormalStyle);
    grid->addWidget(b, i, 0);
    connect(b, &QPushButton::clicked, this, &HouseKeepingWidgetZan::onSelectEventType);
  }
  // The filler takes the spare height so that the 40 px buttons stay together at the top. With
  // four types the buttons use rows 0 to 3 and the filler spans rows 4 to 8.
  if (eventTypes.size() < 6) {
    auto* filler = new QWidget(typePopup);
    filler->setObjectName("hk_type_filler_");
    grid->addWidget(filler, eventTypes.size(), 0, 5, 1);
  }
  currentTypeCode = eventTypes[0].code;
  currentTypeName = eventTypes[0].name;
  currentTypeDisplay = eventTypes[0].displayKey;
  typeBtn->setText(tr(currentTypeName.toUtf8().constData()));
  typePopup->hide();
}

// Sets every text that depends on the language, both at the end of construction and on each
// language change, so all controls must exist by then. A new translated text belongs here as well
// as where its control is made.
void HouseKeepingWidgetZan::retranslateUi() {
  titleBar->setFlag(options.fromOfflinePage == 1 ? tr("offline") : tr("online"));
  titleBar->setFlagStyle(houseKeepingFlagStyle(options.fromOfflinePage == 1));
  titleBar->retranslateUi();
  // The label shows rich text, so the translated message is escaped to keep characters such as <
  // from being read as markup.
  noRecordLabel->setText(
      QString("<p align=\"center\"><img src=\"%1\" width=\"60\" height=\"60\"></p><p align=\"center\">%2</p>")
          .arg(kNoRecordImage, tr("NothingUnusualDetected").toHtmlEscaped()));
  typeBtn->setText(tr(currentTypeName.toUtf8().constData()));
  for (const DeviceEventType& row : eventTypes)
    if (auto* b = typePopup->findChild<QPushButton*>(row.name)) b->setText(tr(row.name.toUtf8().constData()));
  downloadBtn->setToolTip(tr("DownLoad"));
  startBtn->setToolTip(tr("Start Play"));
  stopBtn->setToolTip(tr("Stop Play"));
  soundBtn->setToolTip(tr("AudioOn"));
  muteBtn->setToolTip(tr("AudioOff"));
  fullScreenBtn->setToolTip(tr("FullScreen"));
  normalScreenBtn->setToolTip(tr("ExitFullScreen"));
}

// Qt sends LanguageChange when a translator is installed or removed. The event is passed on to
// QDialog in either case.
void HouseKeepingWidgetZan::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange && titleBar) retranslateUi();
  QDialog::changeEvent(event);
}

// The sender's object name picks the type. The loop visits every row, so the chosen button gets
// the selected style and the others go back to normal. A direct call has no sender and does
// nothing.
void HouseKeepingWidgetZan::onSelectEventType() {
  QObject* from = sender();
  if (!from) return;
  for (const DeviceEventType& row : eventTypes) {
    auto* b = typePopup->findChild<QPushButton*>(row.name);
    if (from->objectName() == row.name) {
      if (auto* s = qobject_cast<QPushButton*>(from)) s->setStyleSheet(kTypeSelectedStyle);
      currentTypeCode = row.code;
      currentTypeName = row.name;
      currentTypeDisplay = row.displayKey;
      // The current type fields are set before this emit because the handler runs at once, before
      // the loop restyles the remaining rows. Picking the type that is already current reloads as
      // well.
      if (calendarReady) Q_EMIT calendar->clicked(calendar->selectedDate());
    } else if (b) {
      b->setStyleSheet(kTypeNormalStyle);
    }
  }
}

// Toggles the calendar. Both the opening and the closing call ask for the marks of the selected
// month and the one before it, whose last days can show in the same grid. For a day in January
// 2024 the keys are 202401 and 202312.
void HouseKeepingWidgetZan::onShowCalendarWidget() {
  const QDate day = calendar->selectedDate();
  Q_EMIT sig_QueryMonthRecord(options.iotId, day.toString("yyyyMM"));
  Q_EMIT sig_QueryMonthRecord(options.iotId, day.addMonths(-1).toString("yyyyMM"));
  // The click runs onShowEventTypeWidget, which closes the popup and shows the list again before
  // its geometry is copied below. It does not click back, because the calendar is not visible at
  // that point.
  if (typePopup->isVisible()) typeBtn->click();
  if (calendar->isVisible()) {
    setArrow(dateArrowBtn, kIconDown);
    dateBtn->setStyleSheet(kGreyText);
    calendar->hide();
    calendarHolder->hide();
    listHolder->show();
    listHolder->raise();
  } else {
    setArrow(dateArrowBtn, kIconUp);
    dateBtn->setStyleSheet(kGreenText);
    // The holder is outside the layout, so it is placed by hand on each opening: a list 390 wide
    // and 560 high gives a calendar of 390 by 280. The calendar's own position is relative to the
    // holder, hence 0, 0.
    calendarHolder->setGeometry(listHolder->geometry().x(), listHolder->geometry().y(), listHolder->width(),
                                listHolder->height() / 2);
    calendar->setGeometry(0, 0, listHolder->width(), listHolder->height() / 2);
    calendar->show();
    calendarHolder->show();
    calendarHolder->raise();
  }
}

// Toggles the type popup, which replaces the list instead of lying over half of it. An open
// calendar is closed first through its button, and that path also sends its two month queries.
void HouseKeepingWidgetZan::onShowEventTypeWidget() {
  if (calendar->isVisible()) dateBtn->click();
  if (typePopup->isVisible()) {
    setArrow(typeArrowBtn, kIconDown);
    typeBtn->setStyleSheet(kGreyText);
    typePopup->hide();
    listHolder->show();
    listHolder->raise();
  } else {
    setArrow(typeArrowBtn, kIconUp);
    typeBtn->setStyleSheet(kGreenText);
    listHolder->hide();
    typePopup->show();
    typePopup->raise();
  }
}

void HouseKeepingWidgetZan::onCurrentPageChanged(int year, int month) {
  // The key has to match the yyyyMM form used by onShowCalendarWidget, so the month needs two
  // digits: March 2024 is 202403.
  Q_EMIT sig_QueryMonthRecord(options.iotId, QString::number(year) + ClientConfig::unitFormat(month));
}

void HouseKeepingWidgetZan::onQueryMonthRecordFinished(int ret, QString str_month, QList<QDate> datelist) {
  qInfo("camera %s %s record rtn %d", options.iotId.toUtf8().constData(), str_month.toUtf8().constData(), ret);
  // Here 200 means success. A failed or empty answer leaves the calendar's marks as they are, and
  // with two months requested, each answer is handed over separately.
  if (ret == 200 && !datelist.isEmpty()) calendar->InitMonthDate(datelist);
}

void HouseKeepingWidgetZan::GetEventVip(QJsonObject json) {
  // Each query has its own api object. The finished slot releases it, and the dialog as parent
  // frees it if no answer comes.
  auto* api = new QIViotApi(this);
  connect(api, &QIViotApi::eventVipReady, this, &HouseKeepingWidgetZan::onGetEventVipFinished);
  api->getEventVip(json);
  qDebug("GetEventVip json %s", QJsonDocument(json).toJson(QJsonDocument::Compact).constData());
}

void HouseKeepingWidgetZan::onGetEventVipFinished(int ret, AppVipStatus appVipStatus) {
  qDebug("onGetEventVipFinished %d", ret);
  // deleteLater is needed because the sender is still in the middle of emitting this signal.
  if (QObject* api = sender()) api->deleteLater();
  // The counter drops before the refresh, so a failed refresh uses up a try too and the loop must
  // end. With one try left, the first 401 refreshes and asks again, and a second 401 returns at
  // once.
  if (ret == 401) {
    if (tokenRetriesLeft <= 0) return;
    --tokenRetriesLeft;
    if (ClientContext::refreshTokenQiv()) {
      qInfo("retry refresh token ok");
      GetEventVip(QJsonObject{{"deviceId", options.iotId}});
    } else {
      qInfo("retry refresh token fail");
    }
    return;
  }
  if (ret != 0) return;
  qDebug("VIP DAY %d state %d", appVipStatus.lifecycle, appVipStatus.state);
  if (appVipStatus.state != 1) return;
  hasCloudVideo = true;
  // A plan of 8 days or more limits the calendar to its own period: 30 allows today and the 30
  // days before it. A shorter plan leaves the range alone but still counts as cloud video.
  if (appVipStatus.lifecycle >= 8) {
    const QDate today = QDate::currentDate();
    calendar->setDateRange(today.addDays(-appVipStatus.lifecycle), today);
  }
}

// Shows the modal waiting box over the video pane. The user cannot cancel it, so each start needs
// a later loadEventComplete or showTip to take it away.
void HouseKeepingWidgetZan::onLoadEventStart() {
  if (!loadingDialog) {
    loadingDialog = new LoadingDialog(nullptr);
    loadingDialog->setModal(true);
  }
  loadingDialog->moveToCenter(videoPane);
  loadingDialog->setTipsTextStyle(
      "background-color:rgba(20, 20, 20, 0);color:white;qproperty-alignment:AlignCenter;min-height:32px;");
  loadingDialog->setTipsText(tr("loading_dialog_tip"));
  loadingDialog->setCanCancel(false);
  loadingDialog->setVisibleCancel(false);
  loadingDialog->show();
}

void HouseKeepingWidgetZan::onLoadEventComplete() {
  if (loadingDialog) loadingDialog->hide();
}

// Reuses the waiting box for a short message. It only changes the text and does not show the box,
// so onLoadEventStart must have opened it before; after kTipMs the loadEventComplete signal hides
// it.
void HouseKeepingWidgetZan::showTip(const QString& text, const QString& color) {
  if (!loadingDialog) return;
  loadingDialog->setTipsTextStyle(QString("background-color:rgba(20, 20, 20, 0);color:%1;"
                                          "qproperty-alignment:AlignCenter;min-height:32px;")
                                      .arg(color));
  loadingDialog->setTipsText(text);
  QTimer::singleShot(T::kTipMs, this, [this] { Q_EMIT loadEventComplete(); });
}

void HouseKeepingWidgetZan::onLoadEventFailed(int ret) {
  showTip(tr("loading_dialog_tip_ErrorCode") + QString::number(ret), "red");
}

void HouseKeepingWidgetZan::onLoadEventSuccess() { showTip(tr("QLabelSavedTo"), "white"); }

// The waiting box stays up while workerA fetches the picture, and onDownLoadPicByUrlFinished then
// turns it into a success or failure tip. The target path goes into pic_name.
void HouseKeepingWidgetZan::onDownLoadBtnClicked() {
  onLoadEventStart();
  PicByUrlInfo info;
  info.pic_url = QString::fromUtf8(currentEvent.event_ipc_url);
  info.pic_name = ClientConfig::recordFileFullPath(options.name, "jpeg");
  Q_EMIT sig_DownLoadPicByUrl(options.iotId, QList<PicByUrlInfo>{info});
}

// The worker reports only success or failure, so a failed download shows the error text with code
// 0.
void HouseKeepingWidgetZan::onDownLoadPicByUrlFinished(QString, bool rtn) {
  qDebug("DownLoad Complete rtn %d", rtn ? 1 : 0);
  if (rtn)
    onLoadEventSuccess();
  else
    onLoadEventFailed(0);
}

void HouseKeepingWidgetZan::centerOnScreen() {
  QScreen* screen = QGuiApplication::screenAt(geometry().center());
  if (!screen) screen = this->screen();
  if (!screen) return;
  const QRect s = screen->geometry();
  // The screen's own origin is added because a second monitor does not start at 0. For a 1920 wide
  // screen at x = 1920 and a window of 1177, x is 1920 + 743 / 2 = 2291.
  move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 2);
}

// isFullScreen is the dialog's own flag, not Qt's window state. It is set before the geometry
// changes because resizeEvent reads it and would otherwise centre the window again. Asking for the
// state already in force does nothing.
void HouseKeepingWidgetZan::doFullScreen(bool full) {
  if (full == isFullScreen) return;
  isFullScreen = full;
  normalScreenBtn->setVisible(full && playbackBar->isVisible());
  fullScreenBtn->setVisible(!full && playbackBar->isVisible());
  QScreen* screen = QGuiApplication::screenAt(geometry().center());
  if (!screen) screen = this->screen();
  if (!screen) return;
  const QRect s = screen->geometry();
  if (full) {
    // Leaves 30 px free above and below: on a 1080 high screen the window is 1020 high.
    setGeometry(s.x(), s.y() + 30, s.width(), s.height() - 60);
  } else {
    // Going back gives the minimum size set in the constructor, not the size the window had
    // before.
    resize(1177, 632);
    centerOnScreen();
  }
}

void HouseKeepingWidgetZan::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Outside the enlarged state, each change of size moves the window back to the middle of its
  // screen.
  if (!isFullScreen) centerOnScreen();
  placeMsgLabel();
}

void HouseKeepingWidgetZan::keyPressEvent(QKeyEvent* event) {
  qDebug("keyPressEvent------------");
  if (event->key() == Qt::Key_Escape) {
    doFullScreen(false);
    qDebug("keyPressEvent------------11111111111111111");
    // Returning here keeps Esc from QDialog, whose default handling would reject the dialog and
    // close it.
    return;
  }
  qDebug("keyPressEvent------------22222222222222");
  QDialog::keyPressEvent(event);
}

// For a watched object, activation changes and double clicks stop here, while key releases are
// acted on and passed along. Esc may also arrive through keyPressEvent; the second
// doFullScreen(false) then has no effect.
bool HouseKeepingWidgetZan::eventFilter(QObject* obj, QEvent* event) {
  switch (event->type()) {
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
      return true;
    case QEvent::MouseButtonDblClick:
      doFullScreen(!isFullScreen);
      return true;
    case QEvent::KeyRelease: {
      auto* k = static_cast<QKeyEvent*>(event);
      if (k->key() == Qt::Key_F11) doFullScreen(!isFullScreen);
      if (k->key() == Qt::Key_Escape) doFullScreen(false);
      break;
    }
    default:
      break;
  }
  return QDialog::eventFilter(obj, event);
}

// Sets the closing flag first, then stops the play timer and the picture work before the stream is
// asked to close.
void HouseKeepingWidgetZan::onWidgetClose() {
  closing = true;
  qInfo("0 C");
  enablePlayTimer(false);
  PictureFuturesCancel();
  panePicture.drop();
  paneImage = QImage();
  if (hlsHandle > 0) Q_EMIT sig_HlsClose(hlsHandle);
  // The close request is queued to workerB's thread. Blocking this thread gives the worker time to
  // carry it out, but its finished signal cannot be handled until control is back in the event
  // loop.
  QThread::msleep(T::kCloseWaitMs);
  close();
}

// Waits without freezing the window, by running events in slices of at most 100 ms; with 230 of
// 250 ms gone, the limit is 20. Other slots can run during the wait, so a caller must not assume
// that members are unchanged afterwards.
void HouseKeepingWidgetZan::delay(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, qMin<qint64>(100, ms - t.elapsed()));
}

void HouseKeepingWidgetZan::setButtonOriPos() {
  // The view is sized by hand to cover the whole picture label, so this has to be called again
  // when the label's size changes. Without a view there is nothing to place.
  if (videoView) videoView->setGeometry(0, 0, pictureLabel->width(), pictureLabel->height());
}
