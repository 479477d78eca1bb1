/*
 * Gives the dialog typed access to the widgets of its form, which setupUi creates and stores here.
 * The pointers have no initial value, so read none of them before setupUi has run. The struct owns
 * no widget: Qt's parent-child tree deletes them with the dialog, and the pointers dangle from
 * then on.
 */
#pragma once
// The sign-in dialog's form, built in code.
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QQuickWidget>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QWidget>

struct Ui_frmQivLoginDlg {
  QWidget* widget_back;
  QLabel* lbl_login_message;
  QStackedWidget* stackedWidget;
  // Names count from one and stack indexes from zero: page is index 0, page_2 is index 1 and
  // page_6 is index 5. The group comments below use the indexes.
  QWidget *page, *widget_input, *page_2, *widget_input_2, *page_3, *widget_input_3, *page_4, *widget_input_4,
      *page_5, *widget_input_5, *page_6, *widget_input_6;
  // page 0
  QLabel* lbl_login_logo;
  QLabel* lblReadAndAgreed;
  QPushButton* btn_login;
  QLineEdit* edtUser;
  QLineEdit* edtPassword;
  QLabel* lbl_CapsLockTips;
  QPushButton* btn_eye;
  QLabel* lbl_PasswordTips;
  QCheckBox* cbRegion;
  QPushButton* btn_RegisterNow;
  QPushButton* btn_LoginViaSMS;
  QPushButton* btn_ForgotPassword;
  QPushButton* btn_countryCode;
  QPushButton* btn_login_arrow_bottom;
  QRadioButton* radioBtnRead;
  // Lies behind edtUser in the same rectangle, so it shows only where edtUser is hidden, moved or
  // made smaller.
  QLineEdit* edtUser_3;
  // page 1
  QLabel* lbl_login_logo_2;
  QLabel* lblReadAndAgreed_2;
  QPushButton* btn_LoginViaSMSNext;
  QLineEdit* edtUser_2;
  QLabel* lbl_CapsLockTips_2;
  QLabel* lbl_LoginViaSMS;
  QPushButton* btn_LoginViaPassword;
  QPushButton* btn_login_arrow_bottom_2;
  QPushButton* btn_countryCode_2;
  QRadioButton* radioBtnRead_2;
  QLineEdit* edtUser_4;
  // page 2
  QLabel* lbl_login_logo_3;
  QLabel* lblReadAndAgreed_3;
  QPushButton* btn_loginVerificationCode;
  QLineEdit* edtVerificationCode;
  QLabel* lbl_CapsLockTips_3;
  QLabel* lbl_SendSMSTips;
  QPushButton* btn_SendSMSGoBack;
  QPushButton* btn_SendAgain;
  QPushButton* btn_FailedReceiveVerCode;
  // page 3
  QPushButton* btn_AreaCodeSave;
  QLineEdit* edtAreaCodeSelect;
  QLabel* lbl_CapsLockTips_4;
  QLabel* lbl_AreaCodeSelectTips;
  QPushButton* btn_AreaCodeSelectIcon;
  QLabel* lbl_AreaCode;
  QLabel* lbl_AreaCodeSelected;
  QQuickWidget* quickWidget;
  // page 4
  QPushButton* btn_Gotit;
  QLabel* lbl_CapsLockTips_5;
  QTextBrowser* lbl_FailReceiveVerCodeShow;
  // page 5
  QLabel* lbl_login_logo_4;
  // The suffix does not give the page: this label sits on page_6, and page_4 and page_5 have no
  // such label.
  QLabel* lblReadAndAgreed_4;
  QLabel* lbl_SelectRegionTips;
  QRadioButton* radioButtonChina;
  QRadioButton* radioButton_2;
  QPushButton* btn_SelectChina;
  QPushButton* btn_SelectOtherRegions;

  void setupUi(QDialog* dlg);
};
