/*
 * Declares a dialog that turns clicks and text edits into request signals and takes the outcome
 * back through its public slots. Most private slots are named on_<object>_<signal>, the pattern by
 * which QMetaObject::connectSlotsByName, called at the end of setupUi, links them to the widgets.
 * Renaming such a slot, or the widget it names, breaks the link without a compile error. The page
 * numbers kept here are indexes into the form's stackedWidget.
 */
#pragma once

#include <QDialog>
#include <QString>
#include <QVariant>

#include <string>

#include "core/ReplyRecords.h"

class LoadingDialog;
class LoginDlgTitleBar;
class LoginWorker;
class QThread;
class QTimer;
struct Ui_frmQivLoginDlg;

// The modal, frameless sign-in window: password page, code request and code
// pages, area-code picker, help and region pages. Requests go to a
// LoginWorker on a thread of its own; the dialog accepts itself once the
// worker reports a complete sign-in.
class frmQivLoginDlg : public QDialog {
  Q_OBJECT
 public:
  explicit frmQivLoginDlg(QWidget* parent = nullptr);
  ~frmQivLoginDlg() override;

  QString getShowUserAgreement();
  std::string GetKey(std::string key);
  void LoadInitFile(bool unused);

  // Tests shorten the countdown tick; the program keeps one second.
  static void setCountdownIntervalMs(int ms);

 Q_SIGNALS:
  // Every argument type in these signals is one that Qt's meta-type system knows already, so a
  // queued connection can carry them to the worker's thread. A type of your own may need
  // registering first.
  void login_password(QString userName, QString userPwd, QString countryCode, bool isOverseas);
  void sendMobile(QString mobile, QString countryCode, bool isOverseas);
  void sendEmail(QString email, bool isOverseas);
  void login_mobile(QString mobile, QString countryCode, QString code, bool isOverseas);
  void login_email(QString email, QString code, bool isOverseas);
  void sig_QueryAreaCode(QVariant query);

 public Q_SLOTS:
  // Widgets may be touched only in the GUI thread, so results sent from the worker's thread must
  // reach these slots through queued or automatic connections, not direct ones.
  void onLoginComplete(int rtn, int errCode, QString msg);
  void onLoadingStart();
  void onLoadingComplete();
  void onLoadingFailed(QString strFailed);

 private Q_SLOTS:
  void on_btn_login_clicked();
  void on_btn_eye_clicked();
  void on_btn_LoginViaSMS_clicked();
  void on_btn_LoginViaPassword_clicked();
  void on_btn_LoginViaSMSNext_clicked();
  void on_btn_SendAgain_clicked();
  void on_btn_SendSMSGoBack_clicked();
  void on_btn_loginVerificationCode_clicked();
  void on_btn_FailedReceiveVerCode_clicked();
  void on_btn_Gotit_clicked();
  void on_edtUser_textChanged(const QString& text);
  void on_edtUser_2_textChanged(const QString& text);
  void on_edtPassword_textChanged(const QString& text);
  void on_edtVerificationCode_textChanged(const QString& text);
  void on_edtUser_editingFinished();

  void on_btn_countryCode_clicked();
  void on_btn_login_arrow_bottom_clicked();
  void on_btn_countryCode_2_clicked();
  void on_btn_login_arrow_bottom_2_clicked();
  // No widget of the form matches this name, so connectSlotsByName cannot link it and it needs a
  // connection of its own.
  void on_AreaCodeCurrentIndex(int index);
  void on_btn_AreaCodeSave_clicked();
  void on_edtAreaCodeSelect_textChanged(const QString& text);
  void on_radioBtnRead_clicked();
  void on_radioBtnRead_2_clicked();
  void on_btn_SelectChina_clicked();
  void on_radioButtonChina_clicked();
  void on_btn_SelectOtherRegions_clicked();
  void on_radioButton_2_clicked();
  void on_btn_RegisterNow_clicked();
  void on_btn_ForgotPassword_clicked();

  void updateCount();
  void hideLoginMessage();

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void InitForm();
  void loadAreaCodeList();
  void showMessage(QString title, QString text);
  void showLoginMessage(QString text);
  void enablePlayTimer(bool enable);
  void failWith(const char* key, const QString& msg);
  void layoutAccountRow(int row);
  void toggleAgreement();
  // The form has a country-code button on page 0 and another on page 1, so the caller has to say
  // which page to go back to.
  void openAreaPage(int returnPage);
  QString agreementText(const QString& key, const QString& linkStyle, const QString& plainStyle);

  Ui_frmQivLoginDlg* ui = nullptr;
  LoadingDialog* loadingDialog = nullptr;
  LoginWorker* worker = nullptr;
  QThread* workerThread = nullptr;
  LoginDlgTitleBar* titleBar = nullptr;
  QTimer* countdownTimer = nullptr;
  int countdown = 120;
  bool firstSend = true;
  int areaReturnPage = 0;
  // Starts at -1, which is no valid row, so check it before using it to look up an area.
  int pickedAreaIndex = -1;
  MainServerCountryCode currentArea;
  bool isOverseas = false;
  bool englishUi = false;
  bool retryOverseasOnce = true;
  bool agreementRead = false;
  bool messageBoxOpen = false;
  // One timer hides the message label; each message restarts it.
  QTimer* messageTimer = nullptr;
};
