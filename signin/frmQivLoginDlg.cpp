/*
 * Runs the sign-in window: it collects an account with a password or a sent code, passes it to a
 * LoginWorker on a second thread and acts on the answer. The stacked widget's pages are 0
 * password, 1 account for a code, 2 code entry, 3 area picker, 4 help and 5 region. A button slot
 * emits a request signal and shows the waiting dialog; the answer returns to onLoginComplete,
 * which accepts the dialog, opens page 2, retries overseas or shows an error. Pages share
 * currentArea, isOverseas, agreementRead and the text of edtUser_2.
 */
#include "signin/frmQivLoginDlg.h"

#include <QDebug>
#include <QDesktopServices>
#include <QEvent>
#include <QFile>
#include <QPalette>
#include <QIcon>
#include <QKeyEvent>
#include <QPixmap>
#include <QQmlEngine>
#include <QQuickItem>
#include <QRegExp>
#include <QRegExpValidator>
#include <QResizeEvent>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <atomic>

#include "QIVWidgets/LoadingDialog.h"
#include "QIVWidgets/LoginDlgTitleBar.h"
#include "QIVWidgets/MMessageBox2.h"
#include "core/ClientContext.h"
#include "core/QivAppFS.h"
#include "core/UserProfile.h"
#include "signin/LoginText.h"
#include "signin/LoginWorker.h"
#include "signin/SigninTunables.h"
#include "signin/frmQivLoginDlg_ui.h"

namespace {
// Keeps a line edit's hint colour whatever its style sheet sets.
class PaleHint : public QObject {
 public:
  // The field is the parent and so deletes the filter along with itself; that is why InitForm can
  // create one and keep no pointer to it.
  PaleHint(QWidget* field, const QColor& colour) : QObject(field), colour_(colour) {
    field->installEventFilter(this);
    apply(field);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type t = event->type();
    // These are the moments at which a style sheet or the application may have put its own colours
    // into the palette, or at which the field is about to be seen.
    if (t == QEvent::Polish || t == QEvent::PaletteChange || t == QEvent::StyleChange || t == QEvent::Show)
      apply(static_cast<QWidget*>(watched));
    return QObject::eventFilter(watched, event);
  }

 private:
  void apply(QWidget* field) {
    // setPalette raises another PaletteChange, which comes back through eventFilter into this
    // method. Returning once the colour is in place ends that circle; without the test the two
    // would call each other for ever.
    if (field->palette().color(QPalette::Active, QPalette::PlaceholderText) == colour_ &&
        field->palette().color(QPalette::Inactive, QPalette::PlaceholderText) == colour_)
      return;
    QPalette pal = field->palette();
    pal.setColor(QPalette::PlaceholderText, colour_);
    field->setPalette(pal);
  }
  QColor colour_;
};


// Shared by all dialogs and read when a countdown starts, so a new value takes effect with the
// next countdown while a running one keeps its tick.
std::atomic<int> g_countdownIntervalMs{SigninTunables::kCountdownTickMs};

const char* kBlueButton =
    "QPushButton{background-color: rgb(32, 91, 169); color: white; font-size: 16px; border-radius: 5px;}"
    "QPushButton:disabled{background-color: rgb(165, 180, 205);}";
const char* kLink = "QPushButton{border: none; font-size: 16px; color: #205BA9;}";
const char* kField = "QLineEdit{font-size: 16px; border: none; border-bottom: 1px solid #CCCCCC;}";
// The same button in two colours: grey from the moment a code is requested, blue once updateCount
// has run the countdown to its end.
const char* kSendAgainGrey = "QPushButton{border: none; text-align: right; font-size: 16px; color: #CCCCCC;}";
const char* kSendAgainBlue = "QPushButton{border: none; text-align: right; font-size: 16px; color: #205BA9;}";
const char* kRadio =
    "QRadioButton::indicator{width: 20px; height: 20px;}"
    "QRadioButton::indicator:unchecked{image: url(:res/imgs/dk_kit_item_normal.png);}"
    "QRadioButton::indicator:checked{image: url(:res/imgs/dk_kit_item_checked.png);}";

QIcon scaledIcon(const QString& path) {
  return QIcon(QPixmap(path).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void setLogo(QLabel* label) {
  label->setPixmap(QPixmap(":/res/imgs/qivora_logo.png").scaled(60, 60, Qt::IgnoreAspectRatio));
  // With the Ignored policy the layout takes no account of the pixmap's size, so the logo cannot
  // push the other widgets of the page apart.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

// Ordinary typing still works, despite the name. What goes away is the input method, which
// composes text such as Chinese characters, and the context menu.
void noInput(QLineEdit* edit) {
  edit->setAttribute(Qt::WA_InputMethodEnabled, false);
  edit->setContextMenuPolicy(Qt::NoContextMenu);
}

bool isEnglishPack() {
  LanguagePack* pack = ClientContext::currentLanguagePack();
  // No language pack counts as not English, so the Chinese area list and the mainland defaults
  // apply.
  return pack && pack->displayName == "English";
}

}  // namespace

void frmQivLoginDlg::setCountdownIntervalMs(int ms) { g_countdownIntervalMs = ms; }

frmQivLoginDlg::frmQivLoginDlg(QWidget* parent) : QDialog(parent), ui(new Ui_frmQivLoginDlg) {
  setObjectName("frmQivLoginDlg");
  // Has to come before InitForm, which reaches the widgets through ui from its first lines on.
  ui->setupUi(this);
  InitForm();
  LoadInitFile(false);
}

frmQivLoginDlg::~frmQivLoginDlg() {
  delete ui;
  // resizeEvent and hideLoginMessage test this pointer before they touch a widget, so the null
  // keeps them out while the rest of the dialog is taken down.
  ui = nullptr;
  // quit() also ends the loop a running request waits in, so the wait is
  // short; the request then counts as aborted.
  if (workerThread) {
    workerThread->quit();
    workerThread->wait();
  }
  // The worker belongs to the thread that has just ended, so it is deleted only after wait() has
  // returned. Neither object was given a parent, which is why both are deleted by hand.
  delete worker;
  delete workerThread;
}

std::string frmQivLoginDlg::GetKey(std::string key) { return "ONLINE/" + key; }

void frmQivLoginDlg::LoadInitFile(bool) {
  // Nothing is loaded, despite the name. Creating the dialog clears the user profile and removes
  // gateway.json from the user data directory, so a sign-in does not start from what an earlier
  // one left there.
  UserProfile::clear();
  const QString gateway = QivAppFS::getUserDataDir() + "/" + "gateway.json";
  if (QFile::exists(gateway)) QFile::remove(gateway);
}

void frmQivLoginDlg::InitForm() {
  // Qt::Dialog includes the bit of Qt::Window, so masking it out clears that bit as well and
  // Qt::Window has to be added again. The frameless flag removes the system's title bar, which
  // titleBar below replaces.
  setWindowFlags((windowFlags() & ~Qt::Dialog) | Qt::Window | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
  setStyleSheet(QString());
  setWindowTitle(tr("loginDlgTitle"));
  setMaximumSize(1920, 1200);

  titleBar = new LoginDlgTitleBar(this, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(titleBar);
  layout->addWidget(ui->widget_back);
  connect(titleBar, &LoginDlgTitleBar::closeButtonClicked, this, &QDialog::close);

  ui->stackedWidget->setFixedSize(400, 520);

  auto* accountValidator = new QRegExpValidator(QRegExp("^[A-Za-z0-9`~!@#$%^&*()_-+=<>,.\\/]+$"), this);

  // Page 0.
  setLogo(ui->lbl_login_logo);
  ui->edtUser->setPlaceholderText(tr("user holder text"));
  ui->edtUser->setValidator(accountValidator);
  noInput(ui->edtUser);
  ui->edtUser->setStyleSheet(QString(kField) + "QLineEdit{background: white; color: black;}");
  // The style sheet's text colour is taken for the hint as well, each time the
  // sheet is applied: keep the hint as pale as the other fields' (their text
  // colour at half strength).
  new PaleHint(ui->edtUser, QColor(0, 0, 0, 128));
  ui->edtPassword->setEchoMode(QLineEdit::Password);
  ui->edtPassword->setPlaceholderText(tr("password holder text"));
  ui->edtPassword->setValidator(accountValidator);
  ui->edtPassword->setMaxLength(16);
  noInput(ui->edtPassword);
  ui->edtPassword->setStyleSheet(kField);
  ui->btn_eye->setIcon(scaledIcon(":/res/btns/icon_noeye.png"));
  ui->btn_eye->setStyleSheet("QPushButton{border: none;}");
  ui->lbl_PasswordTips->setText(tr("password tips text"));
  ui->lbl_PasswordTips->setStyleSheet("font-size: 14px; color: #BBBBBB;");
  ui->btn_login->setText(tr("Login"));
  ui->btn_login->setStyleSheet(kBlueButton);
  ui->btn_login->setEnabled(false);
  ui->cbRegion->setText(tr("cbRegion"));
  ui->cbRegion->hide();
  ui->btn_RegisterNow->setText(tr("RegisterNow"));
  ui->btn_RegisterNow->setStyleSheet(kLink);
  ui->btn_RegisterNow->hide();
  ui->btn_ForgotPassword->setText(tr("Forgot password"));
  ui->btn_ForgotPassword->setStyleSheet("QPushButton{border: none; font-size: 14px; color: #205BA9;}");
  ui->btn_ForgotPassword->hide();
  ui->btn_LoginViaSMS->setText(tr("LoginViaSMS"));
  ui->btn_LoginViaSMS->setStyleSheet(QString(kLink) + "QPushButton{text-align: right;}");
  ui->btn_countryCode->setStyleSheet(kLink);
  ui->btn_countryCode->hide();
  ui->btn_login_arrow_bottom->setIcon(scaledIcon(":/res/btns/login_arrow_bottom_3x.png"));
  ui->btn_login_arrow_bottom->setStyleSheet("QPushButton{border: none;}");
  ui->btn_login_arrow_bottom->hide();
  ui->edtUser_3->setStyleSheet("QLineEdit{font-size: 16px; border: none; border-bottom: 1px solid #CCCCCC; background: transparent;}");

  // Stands until the user saves another area on page 3: a phone number typed without opening the
  // picker goes out with country code "86".
  currentArea.code = "86";
  currentArea.pinyin = "ZhongGuoDaLu";
  currentArea.isoCode = "CHN";
  currentArea.areaName = QString::fromUtf8("中国大陆");
  currentArea.domainAbbreviation = "CN";

  const QString agreement = agreementText("ReadAndAgreeUserAgreement", "color:#205BA9;text-decoration:none;",
                                          "color:black;text-decoration:none;");

  // An English pack starts overseas at once, so the fallback from mainland to overseas is of no
  // use and englishUi keeps it off. The block has to run before loadAreaCodeList, which puts
  // currentArea.areaName on the screen.
  if (isEnglishPack()) {
    isOverseas = true;
    englishUi = true;
    retryOverseasOnce = false;
    currentArea.areaName = "China";
  }

  // Page 1.
  setLogo(ui->lbl_login_logo_2);
  ui->btn_LoginViaSMSNext->setText(tr("Next step"));
  ui->btn_LoginViaSMSNext->setStyleSheet(kBlueButton);
  ui->btn_LoginViaSMSNext->setEnabled(false);
  ui->edtUser_2->setPlaceholderText(tr("Phone Email"));
  ui->edtUser_2->setValidator(accountValidator);
  noInput(ui->edtUser_2);
  ui->edtUser_2->setStyleSheet(kField);
  ui->lbl_LoginViaSMS->setText(tr("Login via SMS"));
  ui->lbl_LoginViaSMS->setStyleSheet("font-size: 16px; color: #205BA9;");
  ui->btn_LoginViaPassword->setText(tr("Login via password"));
  ui->btn_LoginViaPassword->setStyleSheet(kLink);
  ui->btn_login_arrow_bottom_2->setIcon(scaledIcon(":/res/btns/login_arrow_bottom_3x.png"));
  ui->btn_login_arrow_bottom_2->setStyleSheet("QPushButton{border: none;}");
  ui->btn_login_arrow_bottom_2->hide();
  ui->btn_countryCode_2->setStyleSheet(kLink);
  ui->btn_countryCode_2->hide();
  ui->edtUser_4->setStyleSheet(ui->edtUser_3->styleSheet());

  // Page 2.
  setLogo(ui->lbl_login_logo_3);
  ui->btn_loginVerificationCode->setText(tr("Login"));
  ui->btn_loginVerificationCode->setStyleSheet(kBlueButton);
  ui->edtVerificationCode->setPlaceholderText(tr("Verification code"));
  ui->edtVerificationCode->setValidator(new QRegExpValidator(QRegExp("[0-9]+$"), this));
  ui->edtVerificationCode->setMaxLength(6);
  noInput(ui->edtVerificationCode);
  ui->edtVerificationCode->setStyleSheet(kField);
  ui->lbl_SendSMSTips->setWordWrap(true);
  ui->lbl_SendSMSTips->setText(tr("Verification code has been sent to"));
  ui->lbl_SendSMSTips->setStyleSheet("font-size: 14px; color: #BBBBBB;");
  ui->btn_SendSMSGoBack->setText(tr("Back"));
  ui->btn_SendSMSGoBack->setStyleSheet(kLink);
  ui->btn_SendAgain->setText(tr("Send again"));
  ui->btn_SendAgain->setStyleSheet(kSendAgainGrey);
  ui->btn_FailedReceiveVerCode->setText(tr("Failed to receive the verification code?"));
  ui->btn_FailedReceiveVerCode->setStyleSheet(
      "QPushButton{border: none; text-align: right; font-size: 16px; color: #666666;}");

  // Page 3: the area-code picker.
  ui->btn_AreaCodeSave->setText(tr("Save"));
  ui->btn_AreaCodeSave->setStyleSheet(kBlueButton);
  ui->edtAreaCodeSelect->setPlaceholderText(tr("Please enter the search area"));
  ui->edtAreaCodeSelect->setContextMenuPolicy(Qt::NoContextMenu);
  ui->edtAreaCodeSelect->setStyleSheet(
      "QLineEdit{font-size: 16px; border: 1px solid #CCCCCC; border-radius: 16px; padding-left: 20px;"
      " background: white; color: black;}");
  ui->edtAreaCodeSelect->hide();
  ui->lbl_AreaCodeSelectTips->setWordWrap(true);
  ui->lbl_AreaCodeSelectTips->setText(tr("Please select the country (region code) corresponding"));
  ui->lbl_AreaCodeSelectTips->setStyleSheet("font-size: 14px; color: #666666;");
  ui->btn_AreaCodeSelectIcon->setIcon(scaledIcon(":/res/btns/dk_search_icon.png"));
  ui->btn_AreaCodeSelectIcon->setStyleSheet("QPushButton{border: none;}");
  ui->btn_AreaCodeSelectIcon->hide();
  ui->lbl_AreaCode->setText(tr("Area code"));
  ui->lbl_AreaCode->setStyleSheet("font-size: 20px; color: black;");
  ui->lbl_AreaCode->setAlignment(Qt::AlignCenter);
  ui->lbl_AreaCodeSelected->setStyleSheet("font-size: 16px; color: #205BA9;");

  // Page 4: help.
  ui->btn_Gotit->setText(tr("Got it"));
  ui->btn_Gotit->setStyleSheet(kBlueButton);
  ui->lbl_FailReceiveVerCodeShow->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui->lbl_FailReceiveVerCodeShow->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ui->lbl_FailReceiveVerCodeShow->setStyleSheet(
      "QTextBrowser{font-size: 14px; color: #666666; border: 1px solid #CCCCCC; border-radius: 5px;}");

  // Page 5: region.
  setLogo(ui->lbl_login_logo_4);
  ui->lbl_SelectRegionTips->setStyleSheet("font-size: 14px; color: #BBBBBB;");
  ui->radioButtonChina->setText(tr("Chinese mainland"));
  ui->radioButtonChina->hide();
  ui->radioButton_2->setText(tr("Other regions"));
  ui->radioButton_2->hide();
  ui->btn_SelectChina->setText(tr("Chinese mainland"));
  ui->btn_SelectChina->setStyleSheet(kBlueButton);
  ui->btn_SelectOtherRegions->setText(tr("Other regions"));
  ui->btn_SelectOtherRegions->setStyleSheet(kBlueButton);

  // Agreement line and read-agreement buttons.
  for (QLabel* label : {ui->lblReadAndAgreed, ui->lblReadAndAgreed_2, ui->lblReadAndAgreed_3, ui->lblReadAndAgreed_4}) {
    label->setWordWrap(true);
    label->setStyleSheet("font-size:14px");
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setTextFormat(Qt::RichText);
    label->setText(agreement);
    // QLabel leaves links to its owner unless told to open them itself, so the click arrives here
    // and the address is handed to the desktop's browser. The text has to be rich text for its
    // anchors to be clickable.
    connect(label, &QLabel::linkActivated, this,
            [](const QString& link) { QDesktopServices::openUrl(QUrl(link, QUrl::TolerantMode)); });
  }
  for (QRadioButton* radio : {ui->radioBtnRead, ui->radioBtnRead_2}) {
    // Not exclusive: a second click must be able to untick it.
    radio->setAutoExclusive(false);
    radio->setStyleSheet(kRadio);
    radio->setChecked(false);
  }

  loadAreaCodeList();

  ui->stackedWidget->setCurrentIndex(0);
  ui->lbl_login_message->setAlignment(Qt::AlignCenter);
  ui->lbl_login_message->setWordWrap(true);
  ui->lbl_login_message->adjustSize();
  ui->lbl_login_message->hide();
  ui->lbl_login_message->clear();
  messageTimer = new QTimer(this);
  // Single shot, because a message is hidden once; showLoginMessage starts the timer anew for each
  // message.
  messageTimer->setSingleShot(true);
  connect(messageTimer, &QTimer::timeout, this, &frmQivLoginDlg::hideLoginMessage);

  // Created without a parent, since moveToThread refuses an object that has one. The destructor
  // therefore owns the deletion.
  if (!worker) worker = new LoginWorker;
  if (!workerThread) {
    workerThread = new QThread;
    workerThread->setObjectName("signin-worker");
  }
  worker->moveToThread(workerThread);
  // The default connection type compares threads at each emit. With the worker living on
  // workerThread, requests are queued to that thread and answers are queued back to this one, so
  // onLoginComplete can touch widgets while a slow request leaves the window responsive.
  connect(worker, &LoginWorker::sig_LoginComplete, this, &frmQivLoginDlg::onLoginComplete);
  connect(this, &frmQivLoginDlg::login_password, worker, &LoginWorker::LoginPassword);
  connect(this, &frmQivLoginDlg::sendMobile, worker, &LoginWorker::LoginSendMobile);
  connect(this, &frmQivLoginDlg::sendEmail, worker, &LoginWorker::LoginSendEmail);
  connect(this, &frmQivLoginDlg::login_mobile, worker, &LoginWorker::LoginMobile);
  connect(this, &frmQivLoginDlg::login_email, worker, &LoginWorker::LoginEmail);
  workerThread->start(QThread::InheritPriority);
}

void frmQivLoginDlg::loadAreaCodeList() {
  const QString source =
      isEnglishPack() ? "qrc:/res/qml/AreaCodeList_en_us.qml" : "qrc:/res/qml/AreaCodeList_zh_cn.qml";
  ui->quickWidget->setSource(QUrl(source));
  ui->quickWidget->show();
  // A source inside the resources is loaded before setSource returns, so the root object can be
  // asked for straight away. It is null when the QML has errors; the dialog then goes on with its
  // default area and only a warning is logged.
  if (QQuickItem* root = ui->quickWidget->rootObject()) {
    // Signals and slots declared in QML are unknown to the C++ compiler, so both connections name
    // them as strings. A misspelt name or a changed signature shows up only as a warning at run
    // time.
    connect(root, SIGNAL(sig_currentIndex(int)), this, SLOT(on_AreaCodeCurrentIndex(int)));
    connect(this, SIGNAL(sig_QueryAreaCode(QVariant)), root, SLOT(slot_QueryAreaCode(QVariant)));
  } else {
    qWarning("area code list failed to load: %s", qUtf8Printable(source));
  }
  // Shows the default before anything is picked, for example "China(+86)" with the English pack.
  ui->lbl_AreaCodeSelected->setText(currentArea.areaName + "(+" + currentArea.code + ")");
}

QString frmQivLoginDlg::agreementText(const QString& key, const QString& linkStyle, const QString& plainStyle) {
  const QString abbreviation = ClientContext::currentMainServerNew().abbreviation.toLower();
  LanguagePack* pack = ClientContext::currentLanguagePack();
  // The && binds tighter than the ?:, so a missing pack makes the whole condition false and
  // selects "zh" without the pointer being used.
  const QString language = pack && pack->displayName.toUpper() == "ENGLISH" ? "en" : "zh";
  const QString licence = ClientContext::getUserAgreementUrl(abbreviation, language);
  const QString privacy = ClientContext::getPrivacyPolicyUrl(abbreviation, language);
  // Each arg() call fills the lowest-numbered place marker still left in the translated text, so
  // the order of the calls matters: licence link, ampersand, privacy link. The middle anchor has
  // no href, which leaves the "&" styled but not clickable.
  return tr(key.toUtf8().constData())
      .arg("<a href=" + licence + " style=\"" + linkStyle + "\">")
      .arg("<a target=\"_blank\" style=\"" + plainStyle + "\">&amp;")
      .arg("<a href=" + privacy + " style=\"" + linkStyle + "\">");
}

QString frmQivLoginDlg::getShowUserAgreement() {
  return agreementText("ReadAndAgreeUserAgreementMessage", "color:#205BA9;text-decoration:none;font-weight:bold;",
                       "color:black;text-decoration:none;font-weight:bold;");
}

// ---- account fields ----------------------------------------------------------

void frmQivLoginDlg::layoutAccountRow(int row) {
  // Row 0 is the account line of the password page, row 1 that of the page for requesting a code.
  // Both follow the same rule, so a change here reaches both pages.
  QPushButton* code = row == 0 ? ui->btn_countryCode : ui->btn_countryCode_2;
  QPushButton* arrow = row == 0 ? ui->btn_login_arrow_bottom : ui->btn_login_arrow_bottom_2;
  QLineEdit* edit = row == 0 ? ui->edtUser : ui->edtUser_2;
  const QString text = edit->text();
  const char* line = row == 0 ? "on_edtUser_textChanged" : "on_edtUser_text2Changed";
  // An account made of digits only is treated as a phone number and gets the country code and
  // arrow on its left. Empty text does not match, so clearing the field gives it the full width
  // again.
  if (QRegExp("^\\d+$").exactMatch(text)) {
    qDebug("%s %s is dig", line, qUtf8Printable(text));
    code->show();
    arrow->show();
    // The password field serves as the ruler for both rows. If it is 300 wide, the code button 30
    // and the arrow 20, the account field starts at the arrow's right edge and is 250 wide, so the
    // right edges line up.
    edit->setGeometry(arrow->x() + arrow->width(), edit->y(),
                      ui->edtPassword->width() - code->width() - arrow->width(), edit->height());
  } else {
    qDebug("%s %s is not dig", line, qUtf8Printable(text));
    code->hide();
    arrow->hide();
    edit->setGeometry(ui->edtPassword->x(), edit->y(), ui->edtPassword->width(), edit->height());
  }
}

void frmQivLoginDlg::on_edtUser_textChanged(const QString& text) {
  // This slot and the one for the password each test the other field as well, so the button comes
  // alive whichever of the two is filled last and goes dead when either is emptied.
  ui->btn_login->setEnabled(!text.isEmpty() && !ui->edtPassword->text().isEmpty());
  layoutAccountRow(0);
}

void frmQivLoginDlg::on_edtUser_2_textChanged(const QString& text) {
  ui->btn_LoginViaSMSNext->setEnabled(!text.isEmpty());
  layoutAccountRow(1);
}

void frmQivLoginDlg::on_edtPassword_textChanged(const QString& text) {
  ui->btn_login->setEnabled(!text.isEmpty() && !ui->edtUser->text().isEmpty());
}

void frmQivLoginDlg::on_edtVerificationCode_textChanged(const QString& text) {
  ui->btn_loginVerificationCode->setEnabled(!text.isEmpty());
}

void frmQivLoginDlg::on_edtUser_editingFinished() {}

// ---- requests ----------------------------------------------------------------

void frmQivLoginDlg::on_btn_login_clicked() {
  if (!agreementRead) {
    showMessage("", getShowUserAgreement());
    return;
  }
  if (ui->edtUser->text().trimmed().isEmpty()) {
    showLoginMessage(tr("Please input username"));
    return;
  }
  if (ui->edtPassword->text().trimmed().isEmpty()) {
    showLoginMessage(tr("Please input password"));
    return;
  }
  // Grants one overseas retry for this click. onLoginComplete takes it away when it uses it, so a
  // second refusal is reported instead of being sent round again.
  retryOverseasOnce = !englishUi;
  Q_EMIT login_password(ui->edtUser->text(), ui->edtPassword->text(), currentArea.code, isOverseas);
  // Showing the dialog after the emit is early enough: the answer is queued to this thread and
  // waits until control is back in the event loop.
  onLoadingStart();
}

void frmQivLoginDlg::on_btn_LoginViaSMSNext_clicked() {
  if (!agreementRead) {
    showMessage("", getShowUserAgreement());
    return;
  }
  if (ui->edtUser_2->text().isEmpty()) {
    showLoginMessage(tr("Please input username"));
    return;
  }
  ui->btn_SendAgain->setStyleSheet(kSendAgainGrey);
  onLoadingStart();
  retryOverseasOnce = !englishUi;
  const QString text = ui->edtUser_2->text();
  // An "@" is the whole test for e-mail. Sending again, signing in with the code and the help page
  // repeat it on the same field, so a change to the rule has to be made in all of them.
  if (text.contains('@'))
    Q_EMIT sendEmail(text, isOverseas);
  else
    Q_EMIT sendMobile(text, currentArea.code, isOverseas);
}

void frmQivLoginDlg::on_btn_SendAgain_clicked() {
  onLoadingStart();
  ui->btn_SendAgain->setStyleSheet(kSendAgainGrey);
  const QString text = ui->edtUser_2->text();
  if (text.contains('@'))
    Q_EMIT sendEmail(text, isOverseas);
  else
    Q_EMIT sendMobile(text, currentArea.code, isOverseas);
}

void frmQivLoginDlg::on_btn_loginVerificationCode_clicked() {
  onLoadingStart();
  // The account is read again from page 1's field, not remembered from the send request, so the
  // field has to keep its text while page 2 is shown.
  const QString account = ui->edtUser_2->text();
  const QString code = ui->edtVerificationCode->text();
  if (account.contains('@'))
    Q_EMIT login_email(account, code, isOverseas);
  else
    Q_EMIT login_mobile(account, currentArea.code, code, isOverseas);
}

// The key is looked up in the translations at run time; one without an entry is shown as it
// stands. "GetRegionFailed" with the message "timeout" then reads "GetRegionFailed:timeout".
void frmQivLoginDlg::failWith(const char* key, const QString& msg) { onLoadingFailed(tr(key) + ":" + msg); }

void frmQivLoginDlg::onLoginComplete(int rtn, int errCode, QString msg) {
  qInfo("login rtn %d msg %s", rtn, qUtf8Printable(msg));
  // Only the branches for results 2, 5 and 7 look at this. With the flag armed, the first answer 2
  // with error 20007 sends the password request again with overseas set to true; a second such
  // answer finds the flag cleared and ends in failWith.
  const bool retry = errCode == 20007 && !englishUi && retryOverseasOnce;
  switch (rtn) {
    case 0:
    case 8:
    case 10:
      // The waiting dialog is hidden first, so that it is not still on the screen when accept()
      // closes its parent.
      onLoadingComplete();
      accept();
      return;
    case 1:
      failWith("GetRegionFailed", msg);
      return;
    case 2:
      if (retry) {
        retryOverseasOnce = false;
        Q_EMIT login_password(ui->edtUser->text(), ui->edtPassword->text(), currentArea.code, true);
        // Returns without hiding the waiting dialog, so to the user both attempts look like one
        // request. The retries for results 5 and 7 do the same.
        return;
      }
      failWith("LoginQivoraFailed", msg);
      return;
    case 3:
      failWith("LoginQuexFailed", msg);
      return;
    case 4:
    case 6:
      onLoadingComplete();
      // The answer does not carry the account, so it is taken from the field; the modal waiting
      // dialog has kept the user from changing it since the request. Only a masked form is shown,
      // by the phone rule for result 4 and the e-mail rule for 6.
      ui->lbl_SendSMSTips->setText(tr("Verification code has been sent to") + " " +
                                   (rtn == 4 ? LoginText::maskPhone(ui->edtUser_2->text())
                                             : LoginText::maskEmail(ui->edtUser_2->text())));
      ui->stackedWidget->setCurrentIndex(2);
      enablePlayTimer(true);
      return;
    case 5:
      if (retry) {
        retryOverseasOnce = false;
        Q_EMIT sendMobile(ui->edtUser_2->text(), currentArea.code, true);
        return;
      }
      failWith("LoginSendMobileFailed", msg);
      return;
    case 7:
      if (retry) {
        retryOverseasOnce = false;
        Q_EMIT sendEmail(ui->edtUser_2->text(), true);
        return;
      }
      failWith("LoginSendEmailFailed", msg);
      return;
    case 9:
      failWith("LoginMobileFailed", msg);
      return;
    case 11:
      failWith("LoginEmailFailed", msg);
      return;
    default:
      // An unlisted result still has to end the wait, or the user would be stuck behind a dialog
      // that cannot be cancelled.
      onLoadingFailed(msg);
      return;
  }
}

// ---- waiting dialog, messages --------------------------------------------------

void frmQivLoginDlg::onLoadingStart() {
  // Made on first use, then kept and only shown or hidden. As a child of this window it is deleted
  // with it.
  if (!loadingDialog) {
    loadingDialog = new LoadingDialog(this);
    loadingDialog->setModal(true);
  }
  loadingDialog->setTipsTextStyle("QLabel{font-size: 15px;color: #333333;}");
  loadingDialog->setTipsText(tr("loading_dialog_tip"));
  // The user has no way to dismiss the dialog, so each final branch of onLoginComplete has to go
  // through onLoadingComplete or onLoadingFailed.
  loadingDialog->setCanCancel(false);
  loadingDialog->setVisibleCancel(false);
  loadingDialog->show();
}

void frmQivLoginDlg::onLoadingComplete() {
  if (!loadingDialog) return;
  loadingDialog->setTipsTextStyle("QLabel{font-size: 15px;color: #333333;}");
  loadingDialog->setTipsText(tr("loading_dialog_tip"));
  loadingDialog->hide();
}

void frmQivLoginDlg::onLoadingFailed(QString strFailed) {
  // Every request in this class shows the waiting dialog, so a null pointer means that none was
  // made and there is no failure to report.
  if (!loadingDialog) return;
  onLoadingComplete();
  showLoginMessage(strFailed);
}

void frmQivLoginDlg::showLoginMessage(QString text) {
  QLabel* label = ui->lbl_login_message;
  label->setText(text);
  // The label has to take the size of the new text before it is centred. In a window 1000 wide, a
  // label 200 wide is put at x = 400; with the old size it would sit off centre.
  label->adjustSize();
  label->move((width() - label->width()) / 2, (height() - label->height()) / 2);
  label->show();
  // The label lies over its sibling widgets, so it is brought to the front or the current page
  // could cover it.
  label->raise();
  // Starting a running timer begins its time afresh, so a message that replaces another stays up
  // for its own full three seconds.
  messageTimer->start(SigninTunables::kMessageShowMs);
}

void frmQivLoginDlg::hideLoginMessage() {
  if (!ui) return;
  ui->lbl_login_message->clear();
  ui->lbl_login_message->hide();
}

void frmQivLoginDlg::showMessage(QString, QString text) {
  // A call that arrives while display() is still running for an earlier box is dropped, so boxes
  // do not pile up. The flag is released only after that box has been deleted.
  if (messageBoxOpen) return;
  messageBoxOpen = true;
  auto* box = new MMessageBox2(this, tr("Got it"));
  box->display(text, MMessageBox2::TypeOk);
  delete box;
  messageBoxOpen = false;
}

// ---- countdown -----------------------------------------------------------------

void frmQivLoginDlg::enablePlayTimer(bool enable) {
  // Both directions put back the plain label, which removes any seconds left in it by updateCount.
  ui->btn_SendAgain->setText(tr("Send again"));
  if (enable) {
    // A countdown that is already running goes on unchanged when another code has been sent; it is
    // neither restarted nor doubled by a second timer.
    if (countdownTimer) return;
    // The first code after choosing "Login via SMS" gives 60 seconds, the ones after it 120,
    // because the flag is used up here.
    countdown = firstSend ? SigninTunables::kFirstCountdown : SigninTunables::kNextCountdown;
    firstSend = false;
    countdownTimer = new QTimer(this);
    countdownTimer->setObjectName("signin_countdown_timer_");
    connect(countdownTimer, &QTimer::timeout, this, &frmQivLoginDlg::updateCount);
    countdownTimer->start(g_countdownIntervalMs);
  } else if (countdownTimer) {
    countdownTimer->stop();
    delete countdownTimer;
    // The null pointer is what marks "no countdown running"; the test in the other branch relies
    // on it to start a new one.
    countdownTimer = nullptr;
  }
}

void frmQivLoginDlg::updateCount() {
  // Ticks are ignored away from page 2, so the countdown pauses while the help page is open: left
  // at 45, it goes on from 45.
  if (ui->stackedWidget->currentIndex() != 2) return;
  ui->btn_SendAgain->setText(tr("Send again") + "(" + QString::number(countdown) + ")");
  // The label gets the value from before the decrement. From 60, the first tick writes 60 and the
  // sixtieth writes 1, finds `before` at 1 and stops; the plain label is restored within the same
  // call, so "(1)" is not seen.
  const int before = countdown--;
  if (before <= 1) {
    enablePlayTimer(false);
    ui->btn_SendAgain->setStyleSheet(kSendAgainBlue);
    ui->btn_SendAgain->setEnabled(true);
    countdown = SigninTunables::kNextCountdown;
  }
}

// ---- navigation ------------------------------------------------------------------

void frmQivLoginDlg::on_btn_eye_clicked() {
  // The field's own echo mode is the only record of the state, so icon and field are switched
  // together here.
  if (ui->edtPassword->echoMode() != QLineEdit::Password) {
    ui->edtPassword->setEchoMode(QLineEdit::Password);
    ui->btn_eye->setIcon(scaledIcon(":/res/btns/icon_noeye.png"));
  } else {
    ui->edtPassword->setEchoMode(QLineEdit::Normal);
    ui->btn_eye->setIcon(scaledIcon(":/res/btns/icon_eye.png"));
  }
}

void frmQivLoginDlg::on_btn_LoginViaSMS_clicked() {
  ui->edtUser_2->setText(ui->edtUser->text());
  ui->stackedWidget->setCurrentIndex(1);
  // Coming in from the password page makes the next countdown the short one.
  firstSend = true;
}

void frmQivLoginDlg::on_btn_LoginViaPassword_clicked() {
  ui->stackedWidget->setCurrentIndex(0);
  firstSend = false;
}

void frmQivLoginDlg::on_btn_SendSMSGoBack_clicked() {
  ui->stackedWidget->setCurrentIndex(1);
  // The running countdown has to be dropped here. Otherwise enablePlayTimer(true) would find it
  // after the next code is sent and carry on with the old remainder.
  enablePlayTimer(false);
}

void frmQivLoginDlg::on_btn_FailedReceiveVerCode_clicked() {
  ui->lbl_FailReceiveVerCodeShow->setText(ui->edtUser_2->text().contains('@')
                                              ? tr("Failed to receive the verification code? email")
                                              : tr("Failed to receive the verification code? mobile"));
  ui->stackedWidget->setCurrentIndex(4);
}

// The help page is opened from page 2 only, so the way back can be fixed.
void frmQivLoginDlg::on_btn_Gotit_clicked() { ui->stackedWidget->setCurrentIndex(2); }

void frmQivLoginDlg::openAreaPage(int returnPage) {
  // Page 3 serves both account rows; this remembers which one asked, and Save goes back there.
  areaReturnPage = returnPage;
  ui->stackedWidget->setCurrentIndex(3);
}

void frmQivLoginDlg::on_btn_countryCode_clicked() { openAreaPage(0); }
void frmQivLoginDlg::on_btn_login_arrow_bottom_clicked() { openAreaPage(0); }
void frmQivLoginDlg::on_btn_countryCode_2_clicked() { openAreaPage(1); }
void frmQivLoginDlg::on_btn_login_arrow_bottom_2_clicked() { openAreaPage(1); }

void frmQivLoginDlg::on_AreaCodeCurrentIndex(int index) {
  const QList<MainServerCountryCode>& countries = ClientContext::countryCodes();
  qDebug("on_AreaCodeCurrentIndex index %d ClientContext::countryCodes()->count() %d", index,
         static_cast<int>(countries.size()));
  // The index from the QML list is used directly as a position in countryCodes(), so the two have
  // to list the areas in the same order. One outside the list is ignored and the earlier pick
  // stands.
  if (index < 0 || index >= countries.size()) return;
  // Only a candidate so far: currentArea, which the requests use, changes when Save is pressed.
  pickedAreaIndex = index;
  ui->lbl_AreaCodeSelected->setText(countries.at(index).areaName + "(+" + countries.at(index).code + ")");
}

void frmQivLoginDlg::on_btn_AreaCodeSave_clicked() {
  const QList<MainServerCountryCode>& countries = ClientContext::countryCodes();
  // With no valid pick, Save changes nothing and simply returns to the page it came from.
  if (pickedAreaIndex >= 0 && pickedAreaIndex < countries.size()) {
    currentArea = countries.at(pickedAreaIndex);
    const QString text = "+" + currentArea.code;
    // Both rows are updated, whichever page opened the picker, because they show the same
    // currentArea.
    for (int row = 0; row < 2; ++row) {
      QPushButton* code = row == 0 ? ui->btn_countryCode : ui->btn_countryCode_2;
      QPushButton* arrow = row == 0 ? ui->btn_login_arrow_bottom : ui->btn_login_arrow_bottom_2;
      QLineEdit* edit = row == 0 ? ui->edtUser : ui->edtUser_2;
      code->setText(text);
      // The width is ten pixels per character: "+86" gives 30. The order matters, as each widget
      // starts where the one before it ends. A button at x = 40 puts the arrow at 70, and with an
      // arrow 20 wide the field begins at 90.
      code->setGeometry(code->x(), code->y(), 10 * text.size(), code->height());
      arrow->setGeometry(code->x() + code->width(), arrow->y(), arrow->width(), arrow->height());
      edit->setGeometry(arrow->x() + arrow->width(), edit->y(),
                        ui->edtPassword->width() - code->width() - arrow->width(), edit->height());
    }
  }
  ui->edtAreaCodeSelect->clear();
  ui->stackedWidget->setCurrentIndex(areaReturnPage);
}

void frmQivLoginDlg::on_edtAreaCodeSelect_textChanged(const QString& text) {
  // Empty text sends no query, so clearing the box on Save does not start a search.
  if (!text.isEmpty()) Q_EMIT sig_QueryAreaCode(QVariant(text));
}

void frmQivLoginDlg::toggleAgreement() {
  agreementRead = !agreementRead;
  // One flag stands for the buttons on both pages, so consent given on one holds on the other.
  // setChecked does not emit clicked, so setting them here does not lead back into this method.
  ui->radioBtnRead->setChecked(agreementRead);
  ui->radioBtnRead_2->setChecked(agreementRead);
}

void frmQivLoginDlg::on_radioBtnRead_clicked() { toggleAgreement(); }
void frmQivLoginDlg::on_radioBtnRead_2_clicked() { toggleAgreement(); }

void frmQivLoginDlg::on_btn_SelectChina_clicked() {
  // The choice is just a flag that travels with each request; the selected area code stays as it
  // is.
  isOverseas = false;
  ui->stackedWidget->setCurrentIndex(0);
}
void frmQivLoginDlg::on_radioButtonChina_clicked() { on_btn_SelectChina_clicked(); }
void frmQivLoginDlg::on_btn_SelectOtherRegions_clicked() {
  isOverseas = true;
  ui->stackedWidget->setCurrentIndex(0);
}
void frmQivLoginDlg::on_radioButton_2_clicked() { on_btn_SelectOtherRegions_clicked(); }

void frmQivLoginDlg::on_btn_RegisterNow_clicked() { showLoginMessage(tr("Please register at app")); }
void frmQivLoginDlg::on_btn_ForgotPassword_clicked() { showLoginMessage(tr("Forgot password at app")); }

// ---- events --------------------------------------------------------------------

void frmQivLoginDlg::keyPressEvent(QKeyEvent* e) { QDialog::keyPressEvent(e); }
void frmQivLoginDlg::keyReleaseEvent(QKeyEvent* e) { QWidget::keyReleaseEvent(e); }

void frmQivLoginDlg::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  if (!ui) return;
  const QSize panel = ui->widget_input->size();
  // Keeps the panel 80 pixels from the right edge and centred vertically. For a window of 1200 by
  // 700 and a panel of 400 by 520 that is x = 720 and y = 90.
  ui->stackedWidget->setGeometry(width() - panel.width() - 80, (height() - panel.height()) / 2, panel.width(),
                                 panel.height());
}
