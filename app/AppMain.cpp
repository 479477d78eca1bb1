/*
 * Takes the program from launch to exit. runApp prepares settings, language and log, starts the
 * stream SDK, then opens a session from the stored token or through the sign-in dialog, fetches
 * the account and shows the main window. The steps hand data on through UserProfile, ClientContext
 * and AppContext rather than through arguments, so their order matters. Shut-down stops the camera
 * sessions while the window and the SDK still exist, and deletes the application object last.
 */
#include "app/AppMain.h"

#include <QApplication>
#include <QDate>
#include <QDebug>
#include <QEventLoop>
#include <QIcon>
#include <QItemSelection>
#include <QLabel>
#include <QList>
#include <QMovie>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPixmap>
#include <QSplashScreen>
#include <QTimer>
#include <QTextCodec>
#include <QUrl>
#include <QVector>

#include <cstring>
#include <memory>

#include "QIVWidgets/PaletteSharingStyle.h"
#include "QIVWidgets/ShownMovie.h"
#include "QIVWidgets/Util.h"
#include "app/AppTunables.h"
#include "app/GlobalEventHandlers.h"
#include "app/InitCompletedHandler.h"
#include "common/AppKeyEncode/AppKeyEncode.h"
#include "core/AppContext.h"
#include "core/ClientContext.h"
#include "core/ClientUtility.h"
#include "core/ConfigIni.h"
#include "core/CrashHandler.h"
#include "core/Deployment.h"
#include "core/FileUtility.h"
#include "core/HttpUtility.h"
#include "core/Logger.h"
#include "core/NetUtil.h"
#include "core/ProcessMemory.h"
#include "core/QivUserConfig.h"
#include "core/ReplyRecords.h"
#include "core/UserProfile.h"
#include "camera/VadIdoeraListMgr.h"
#include "events/EventDialogBuilders.h"
#include "events/HouseKeepingWorkerZan.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "signin/frmQivLoginDlg.h"

// The encoder is set here and not in the header, which therefore needs no include for it. An entry
// replaced after construction overrides these defaults.
AppSeams::AppSeams() : encodeString(&Quex_Encode_String) {
  signIn = [] {
    // The dialog has no parent to delete it, so its result is taken first and the dialog is
    // deleted by hand.
    auto* dlg = new frmQivLoginDlg(nullptr);
    const int rc = dlg->exec();
    delete dlg;
    return rc;
  };
  exec = [](QApplication& app) { return app.exec(); };
}

namespace {

// Qt can carry these types through queued signals only once they are registered, so this runs
// before any window or worker exists.
void registerMetaTypes() {
  qRegisterMetaType<QVector<int>>("QVector<int>");
  qRegisterMetaType<QList<QDate>>("QList<QDate>");
  qRegisterMetaType<LanguagePack>("LanguagePack");
  qRegisterMetaType<QItemSelection>("QItemSelection");
  registerHouseKeepingZanTypes();
}

void installTranslators() {
  QStringList files;
  // Without a selected language pack the two built-in Chinese files are installed. The pack is
  // read from ClientContext, which has to be initialized by then.
  if (LanguagePack* pack = ClientContext::currentLanguagePack())
    files = pack->translations;
  else
    files << ":/res/lang/vadido_zh_CN.qm" << ":/res/lang/QIVWidgets_zh.qm";
  ClientUtility::installTranslations(files, "{C4B1B884-63D1-4741-BA3C-F0AC8A1FE96A}");
}

// Copies text into a fixed NUL-terminated field; false when it does not fit.
bool copyField(char* field, size_t size, const QByteArray& text) {
  // The size counts UTF-8 bytes, and one byte is kept for the terminator: a field of 8 takes 7
  // bytes and refuses 8. A refused field is left untouched.
  if (static_cast<size_t>(text.size()) >= size) return false;
  std::memcpy(field, text.constData(), static_cast<size_t>(text.size()));
  field[text.size()] = '\0';
  return true;
}

// Reopens the stored token session; false sends the user to sign-in.
bool restoreSession(const AppSeams& seams) {
  // The profile has to be loaded before its tokens are read. A missing token, identity or gateway
  // address ends the attempt before the SDK is called.
  if (!UserProfile::load()) return false;
  const MainServerUrlIndexNew gateway = ClientContext::currentMainServerNew();
  if (UserProfile::refreshToken().isEmpty() || UserProfile::identityId().isEmpty() || gateway.gatewayUrl.isEmpty())
    return false;

  // The region is set from the gateway's abbreviation before the session is created.
  seams.streamSetDomain(regionForAbbreviation(gateway.abbreviation));

  char encoded[kEncodedSecretBufferSize];
  std::memset(encoded, 0, sizeof encoded);
  const QByteArray secret = Deployment::value("app_secret").toUtf8();
  const bool encodedOk = seams.encodeString(secret.constData(), encoded, static_cast<int>(sizeof encoded));
  qDebug("Encode String %d", encodedOk ? 1 : 0);
  if (!encodedOk) return false;

  _Stream_TokenInfo info;
  // Zeroing also sets out_code to 0, so a call that never fills it in cannot pass the check for
  // 200 below.
  std::memset(&info, 0, sizeof info);
  // A value that does not fit its field is refused rather than cut: a cut
  // token can only fail at the gateway.
  if (!copyField(info.app_key, sizeof info.app_key, Deployment::value("app_key").toUtf8()) ||
      !copyField(info.app_secret, sizeof info.app_secret, QByteArray(encoded)) ||
      !copyField(info.refresh_token, sizeof info.refresh_token, UserProfile::refreshToken().toUtf8()) ||
      !copyField(info.identity_id, sizeof info.identity_id, UserProfile::identityId().toUtf8())) {
    qWarning("stored session does not fit the session record");
    return false;
  }
  const bool ok = seams.streamCreateSessionByTokenEx(&info);
  qDebug("CreateSessionByTokenEx %d", ok ? 1 : 0);
  std::memset(info.app_secret, 0, sizeof info.app_secret);
  // Both signs of success are needed: a true result with an out_code of 401 still leads to the
  // sign-in dialog. The token is refreshed only once the session is open.
  if (!ok || info.out_code != 200) return false;
  ClientContext::refreshTokenQiv();
  return true;
}

// The account's details from the vendor gateway.
void fetchAccount() {
  // A failure here does not stop start-up: the early returns before the setters leave the profile
  // as it was, and runApp goes on to the window.
  qInfo("login...account");
  const MainServerUrlIndexNew gateway = ClientContext::currentMainServerNew();
  // The path is appended as it stands, so the gateway address has to end with a slash.
  const QUrl url(gateway.gatewayUrl + "api/app/account/pc/info");
  // The request carries the vendor tokens: like every other request of the
  // program it goes to https addresses only.
  if (!HttpUtility::isAllowedUrl(url)) {
    qWarning("AccountInfo request refused: the gateway address is not https");
    return;
  }
  QNetworkRequest request(url);
  const UserProfile::GatewayIdentity identity = UserProfile::gatewayIdentity();
  request.setRawHeader("X-QIVORA-TOKEN", identity.serviceToken.toLatin1());
  request.setRawHeader("X-QIVORA-IDENTITYID", identity.identityId.toLatin1());

  QNetworkAccessManager manager;
  GlobalEventHandlers handlers;
  QObject::connect(&manager, &QNetworkAccessManager::sslErrors, &handlers,
                   &GlobalEventHandlers::slotSSLErrorsOccurred);
  QNetworkReply* reply = manager.get(request);
  // A request can fail while it is being created; it is then given up before any waiting starts.
  if (reply->error() != QNetworkReply::NoError) {
    qCritical("{2BAB8971-4CF8-494F-8F84-A68D55ED5D84}, %d, %s", static_cast<int>(reply->error()),
              qUtf8Printable(reply->errorString()));
    reply->deleteLater();
    return;
  }
  QEventLoop loop;
  QByteArray body;
  bool tooLarge = false;
  // A reply past the cap is dropped as it arrives, not held whole.
  auto refuseIfTooLarge = [&](qint64 size) {
    // Exactly 1048576 bytes pass and one more is refused. The flag is set before abort(), because
    // abort() emits finished while this call is still running, and the flag also keeps a second
    // call from aborting again.
    if (tooLarge || size <= kAccountBodyMaxBytes) return;
    tooLarge = true;
    body.clear();
    reply->abort();
  };
  // A declared length over the cap ends the transfer before its body is collected. Without that
  // header known stays false, and the count in readyRead decides.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&]() {
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known) refuseIfTooLarge(length);
  });
  // Moving each chunk into body lets the cap count what has really arrived, whatever length was
  // declared.
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&]() {
    if (tooLarge) return;
    body += reply->readAll();
    refuseIfTooLarge(body.size());
  });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  NetUtil::setTimeout(reply, kAccountRequestTimeoutMs);
  // Only finished ends this loop. A reply that is already finished would not emit it again, so
  // entering the loop then would wait forever.
  if (!reply->isFinished()) loop.exec();
  // The handlers refer to local variables, so they are cut off before the rest is read by hand.
  QObject::disconnect(reply, nullptr, &loop, nullptr);
  reply->deleteLater();
  if (!tooLarge) {
    // Bytes that arrived after the last readyRead are collected here and count towards the same
    // cap.
    body += reply->readAll();
    refuseIfTooLarge(body.size());
  }
  if (tooLarge) {
    qInfo("AccountInfo response over %lld bytes refused", static_cast<long long>(kAccountBodyMaxBytes));
    return;
  }

  bool ok = false;
  const AccountInfo account = AccountInfo::fromJson(body, ok);
  // The text must parse and the gateway's own code must be 0 before the profile is changed; a
  // reply with code 5 leaves name and id alone.
  if (!ok || account.code != 0) {
    // The body carries personal data: its code, message and size only.
    qDebug("AccountInfo Parse fail response code %d message %s length %d", account.code,
           qUtf8Printable(account.message), static_cast<int>(body.size()));
    return;
  }
  UserProfile::setNickName(account.nickName);
  UserProfile::setUserId(account.uid);
  if (account.avatarUrl.isEmpty()) {
    qInfo("AccountInfo avatarUrl is null");
    return;
  }
  QByteArray icon;
  int status = 0;
  QMap<QString, QString> noQuery;
  // HttpUtility fetches only https addresses; the picture is kept in the
  // keychain item with the account, so its size is capped.
  if (HttpUtility::get(account.avatarUrl, icon, status, &noQuery, HttpLimits::kDefaultTimeoutMs, kAvatarMaxBytes))
    UserProfile::setUserIcon(icon);
  else
    qInfo("AccountInfo avatarUrl get fail");
}

// Ends every camera session before the SDK goes: the tiles first (they use
// their sessions), then the sessions with their threads, waiting a bounded
// time for the last one. The main loop has ended here, so events are taken
// one batch at a time rather than by a nested loop.
void stopCameraSessions(MainWindow* window) {
  // The connections below are made before manager->stop(), so a stopped signal sent from inside
  // that call is not missed.
  window->contents()->dropGridNow();
  VadIdoeraListMgr* manager = window->listManager();
  if (!manager) return;
  bool stopped = false;
  bool late = false;
  QObject::connect(manager, &VadIdoeraListMgr::stopped, manager, [&] { stopped = true; });
  // Besides setting the limit, the timer supplies the event that wakes the blocking processEvents
  // below when nothing else happens.
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, [&] { late = true; });
  deadline.start(kSessionsStopTimeoutMs);
  manager->stop();
  // Finished sessions are deleted as they finish (the manager reports
  // stopped once the last one is gone); outside the main loop deferred
  // deletions are delivered here.
  for (;;) {
    // Deletions come before the test: if one of them makes the manager report stopped, the loop
    // ends at once and does not block for another event.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (stopped || late) break;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  if (!stopped) qWarning("camera sessions still running after %d ms; closing the SDK", kSessionsStopTimeoutMs);
}

}  // namespace

int runApp(int argc, char** argv) { return runApp(argc, argv, AppSeams()); }

int runApp(int argc, char** argv, const AppSeams& seams) {
  ProcessMemory::giveFreedMemoryBack();
  // The application object is created by hand so that it can be deleted explicitly, after the
  // other objects of this function that need it.
  auto* app = new QApplication(argc, argv);
  installPaletteSharingStyle();
  registerMetaTypes();
  QCoreApplication::setApplicationName("QIVORACamera");
  QCoreApplication::setOrganizationName("qivora");
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  QApplication::setWindowIcon(QIcon(":/res/icons/QIVORACamera.ico"));
  Util::loadCssStyle(":/res/css/general.css", app);

  AppContext::userConfigInst = QivUserConfig::getInstance();
  Deployment::load();
  Deployment::apply();
  ClientContext::initialize();

  // Held by pointer so that both ways out can close the log after the last message and before the
  // application object goes.
  auto logger = std::make_unique<Logger>("QivoraLog.txt");
  const QString storage = ClientContext::getFileStorage();
  qDebug().noquote() << "path:" << storage;
  Breakpad::CrashHandler::instance()->Init(storage);
  qInfo("start%s", QByteArray(82, '-').constData());
  installTranslators();

  // The label belongs to the splash and the movie to the label, so deleting the splash removes all
  // three. The pixmap has no owner and is deleted separately.
  auto* splashPixmap = new QPixmap(":/res/imgs/dot_waiting.gif");
  auto* splash = new QSplashScreen(*splashPixmap);
  auto* splashLabel = new QLabel(splash);
  auto* movie = new QMovie(":/res/imgs/dot_waiting.gif", QByteArray(), splashLabel);
  splashLabel->setMovie(movie);
  splashLabel->resize(splashPixmap->size());
  playWhileShown(movie, splashLabel);
  splash->show();

  qInfo("loading...");
  qDebug("Quex_Stream_Init %ld", seams.streamInit());
  qDebug("Quex_Stream_SetLogLevel %ld", seams.streamSetLogLevel(SM_LS_SENSITIVE));
  // A missing setting counts as "2", which tries hardware decoding first; any other value, such as
  // "0", forces software.
  const QString hw = ConfigIni::value("setting.ini", "HardwareAcceleration", "2");
  qDebug("Quex_Stream_SetDecStrategy %ld",
         seams.streamSetDecStrategy(hw == "2" ? DEC_HARDWARE_FIRST : DEC_FORCE_SOFTWARE));
  qDebug("Quex_Stream_SetEnvironment %ld", seams.streamSetEnvironment(ENV_ONLINE));

  qInfo("login...");
  if (!restoreSession(seams)) {
    // Any result but 1 means no sign-in. Neither the window, the shared network manager nor camera
    // sessions exist yet, so this shorter shut-down is enough and the exit status is 0.
    if (seams.signIn() != 1) {
      qDebug("Quex_Stream_Exit %ld", seams.streamExit());
      delete splash;
      delete splashPixmap;
      logger.reset();
      delete app;
      return 0;
    }
  }

  fetchAccount();
  // The default picture fills in only when the profile has none, so an avatar kept from an earlier
  // run survives a failed download.
  if (UserProfile::userIcon().isEmpty())
    UserProfile::setUserIcon(FileUtility::readAllBytes(":/res/imgs/default_user_icon.png"));
  // Saved after the account and picture are settled, so that they are stored together with the
  // session.
  UserProfile::save();

  AppContext::network_mgr = new QNetworkAccessManager();
  registerEventDialogBuilders();
  qInfo("window...init");
  auto* window = new MainWindow(nullptr);
  window->show();
  splash->finish(window);
  // Set before beginInit(), because the guide started by signalInitCompleted takes its window from
  // here.
  AppContext::app_window = window;

  auto* initHandler = new InitCompletedHandler();
  // Connected before beginInit() so that a signal sent during that call still reaches the handler.
  QObject::connect(window, &MainWindow::signalInitCompleted, initHandler, &InitCompletedHandler::slotInitCompleted);
  window->beginInit();
  window->setFocus(Qt::OtherFocusReason);
  window->activateWindow();
  qInfo("window...activate");

  const int rc = seams.exec(*app);

  // The order is fixed: sessions end while their tiles and the SDK are alive, then the window
  // goes, then the SDK is closed.
  stopCameraSessions(window);
  delete window;
  AppContext::app_window = nullptr;
  qDebug("Quex_Stream_Exit %ld", seams.streamExit());
  qInfo("quit%s", QByteArray(82, '-').constData());
  delete splash;
  delete splashPixmap;
  logger.reset();
  // A Qt network object should not outlive the application object, so it is deleted first and the
  // shared pointer cleared.
  delete AppContext::network_mgr;
  AppContext::network_mgr = nullptr;
  delete app;
  return rc;
}
