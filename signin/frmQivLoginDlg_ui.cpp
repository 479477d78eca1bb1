/*
 * Builds the sign-in window's widget tree in code, at fixed pixel positions. setupUi puts a
 * background widget in the dialog and, on that, a message label and a stack of six pages; the
 * controls of a page are children of its white 400 by 520 panel, so their coordinates count from
 * the panel's corner. The order of the page calls sets the page indexes, and the order in which
 * controls are made sets which one lies on top where they overlap. Names are given as widgets are
 * made, because the last step links the dialog's slots by name.
 */
#include "signin/frmQivLoginDlg_ui.h"

#include <QMetaObject>

namespace {

// W needs a constructor that takes a parent widget. The parent owns the result and deletes it, so
// callers must not. A child made while its parent is already visible stays hidden until show() is
// called.
template <class W>
W* make(QWidget* parent, const char* name, int x, int y, int w, int h) {
  auto* widget = new W(parent);
  widget->setObjectName(name);
  widget->setGeometry(x, y, w, h);
  return widget;
}

// Returns the page and hands its panel back through panel, which must not be null. The panel's
// style sheet has no selector, so its white background also reaches the controls placed on it,
// unless they set their own.
QWidget* page(QStackedWidget* stack, const char* pageName, const char* panelName, QWidget** panel) {
  auto* p = new QWidget();
  p->setObjectName(pageName);
  *panel = make<QWidget>(p, panelName, 0, 0, 400, 520);
  (*panel)->setStyleSheet("background-color: rgb(255, 255, 255);");
  // The page has no parent until this call, which makes the stack its owner and gives it the next
  // free index.
  stack->addWidget(p);
  return p;
}

}  // namespace

// Call it once per dialog: a second call would build a second tree and overwrite the pointers to
// the first.
void Ui_frmQivLoginDlg::setupUi(QDialog* dlg) {
  if (dlg->objectName().isEmpty()) dlg->setObjectName("frmQivLoginDlg");
  dlg->resize(1280, 800);
  dlg->setWindowTitle("Dialog");

  // Only a minimum size of 0 is set and there is no layout, so the dialog has to size this widget
  // itself; whatever reaches beyond its edges is cut off, such as the 450 by 550 stack at (50,
  // 50).
  widget_back = new QWidget(dlg);
  widget_back->setObjectName("widget_back");
  widget_back->setMinimumSize(0, 0);
  // Made before stackedWidget and so below it in the stacking order. At x 520 it clears the stack,
  // which ends at 500; moved over the stack, it would need raise() to be seen.
  lbl_login_message = make<QLabel>(widget_back, "lbl_login_message", 520, 370, 191, 81);
  lbl_login_message->setWordWrap(true);
  lbl_login_message->setStyleSheet("color: white; background-color: rgba(0, 0, 0, 0.8); border-radius: 5px;");
  stackedWidget = make<QStackedWidget>(widget_back, "stackedWidget", 50, 50, 450, 550);

  // The leading :: is needed because the member named page hides the function inside this method.
  page = ::page(stackedWidget, "page", "widget_input", &widget_input);
  QWidget* w = widget_input;
  lbl_login_logo = make<QLabel>(w, "lbl_login_logo", 170, 40, 60, 60);
  lblReadAndAgreed = make<QLabel>(w, "lblReadAndAgreed", 60, 455, 300, 60);
  btn_login = make<QPushButton>(w, "btn_login", 40, 316, 320, 40);
  edtUser = make<QLineEdit>(w, "edtUser", 40, 140, 320, 40);
  edtPassword = make<QLineEdit>(w, "edtPassword", 40, 200, 320, 40);
  lbl_CapsLockTips = make<QLabel>(w, "lbl_CapsLockTips", 40, 280, 181, 31);
  // Lies inside edtPassword: x 330 to 351 within 40 to 360, y 210 to 231 within 200 to 240. It
  // must be made after the field, or the field would cover it and take its clicks. The
  // country-code buttons and btn_SendAgain depend on the same order.
  btn_eye = make<QPushButton>(w, "btn_eye", 330, 210, 21, 21);
  lbl_PasswordTips = make<QLabel>(w, "lbl_PasswordTips", 40, 255, 321, 21);
  cbRegion = make<QCheckBox>(w, "cbRegion", 40, 400, 251, 41);
  btn_RegisterNow = make<QPushButton>(w, "btn_RegisterNow", 40, 374, 111, 20);
  btn_LoginViaSMS = make<QPushButton>(w, "btn_LoginViaSMS", 249, 374, 111, 20);
  btn_ForgotPassword = make<QPushButton>(w, "btn_ForgotPassword", 240, 290, 121, 20);
  btn_countryCode = make<QPushButton>(w, "btn_countryCode", 40, 150, 50, 20);
  btn_login_arrow_bottom = make<QPushButton>(w, "btn_login_arrow_bottom", 90, 150, 20, 20);
  radioBtnRead = make<QRadioButton>(w, "radioBtnRead", 40, 455, 20, 20);
  edtUser_3 = make<QLineEdit>(w, "edtUser_3", 40, 140, 320, 40);
  // Has the same rectangle as edtUser and is made last, so without lower() it would cover that
  // field and both country-code buttons.
  edtUser_3->lower();

  page_2 = ::page(stackedWidget, "page_2", "widget_input_2", &widget_input_2);
  w = widget_input_2;
  lbl_login_logo_2 = make<QLabel>(w, "lbl_login_logo_2", 170, 40, 60, 60);
  lblReadAndAgreed_2 = make<QLabel>(w, "lblReadAndAgreed_2", 60, 455, 300, 60);
  btn_LoginViaSMSNext = make<QPushButton>(w, "btn_LoginViaSMSNext", 40, 288, 320, 40);
  edtUser_2 = make<QLineEdit>(w, "edtUser_2", 40, 200, 320, 40);
  lbl_CapsLockTips_2 = make<QLabel>(w, "lbl_CapsLockTips_2", 40, 250, 181, 31);
  lbl_LoginViaSMS = make<QLabel>(w, "lbl_LoginViaSMS", 40, 140, 321, 21);
  btn_LoginViaPassword = make<QPushButton>(w, "btn_LoginViaPassword", 125, 356, 160, 20);
  btn_login_arrow_bottom_2 = make<QPushButton>(w, "btn_login_arrow_bottom_2", 90, 210, 20, 20);
  btn_countryCode_2 = make<QPushButton>(w, "btn_countryCode_2", 40, 210, 50, 20);
  radioBtnRead_2 = make<QRadioButton>(w, "radioBtnRead_2", 40, 455, 20, 20);
  edtUser_4 = make<QLineEdit>(w, "edtUser_4", 40, 200, 320, 40);
  edtUser_4->lower();

  page_3 = ::page(stackedWidget, "page_3", "widget_input_3", &widget_input_3);
  w = widget_input_3;
  lbl_login_logo_3 = make<QLabel>(w, "lbl_login_logo_3", 170, 40, 60, 60);
  lblReadAndAgreed_3 = make<QLabel>(w, "lblReadAndAgreed_3", 40, 455, 320, 61);
  btn_loginVerificationCode = make<QPushButton>(w, "btn_loginVerificationCode", 40, 320, 320, 40);
  edtVerificationCode = make<QLineEdit>(w, "edtVerificationCode", 40, 200, 320, 40);
  lbl_CapsLockTips_3 = make<QLabel>(w, "lbl_CapsLockTips_3", 40, 280, 181, 31);
  lbl_SendSMSTips = make<QLabel>(w, "lbl_SendSMSTips", 40, 130, 321, 51);
  btn_SendSMSGoBack = make<QPushButton>(w, "btn_SendSMSGoBack", 145, 370, 110, 20);
  btn_SendAgain = make<QPushButton>(w, "btn_SendAgain", 230, 210, 121, 20);
  btn_FailedReceiveVerCode = make<QPushButton>(w, "btn_FailedReceiveVerCode", 40, 250, 311, 20);

  page_4 = ::page(stackedWidget, "page_4", "widget_input_4", &widget_input_4);
  w = widget_input_4;
  btn_AreaCodeSave = make<QPushButton>(w, "btn_AreaCodeSave", 20, 475, 360, 40);
  edtAreaCodeSelect = make<QLineEdit>(w, "edtAreaCodeSelect", 20, 30, 360, 32);
  lbl_CapsLockTips_4 = make<QLabel>(w, "lbl_CapsLockTips_4", 40, 280, 181, 31);
  lbl_AreaCodeSelectTips = make<QLabel>(w, "lbl_AreaCodeSelectTips", 20, 62, 360, 56);
  btn_AreaCodeSelectIcon = make<QPushButton>(w, "btn_AreaCodeSelectIcon", 330, 36, 31, 20);
  lbl_AreaCode = make<QLabel>(w, "lbl_AreaCode", 150, 5, 100, 21);
  lbl_AreaCodeSelected = make<QLabel>(w, "lbl_AreaCodeSelected", 20, 120, 360, 20);
  quickWidget = make<QQuickWidget>(w, "quickWidget", 20, 140, 360, 320);
  // Makes the QML root item follow the widget's size, here 360 by 320; by default the widget would
  // follow the root item. No source is set here.
  quickWidget->setResizeMode(QQuickWidget::SizeRootObjectToView);

  page_5 = ::page(stackedWidget, "page_5", "widget_input_5", &widget_input_5);
  w = widget_input_5;
  btn_Gotit = make<QPushButton>(w, "btn_Gotit", 20, 470, 360, 40);
  lbl_CapsLockTips_5 = make<QLabel>(w, "lbl_CapsLockTips_5", 40, 280, 181, 31);
  lbl_FailReceiveVerCodeShow = make<QTextBrowser>(w, "lbl_FailReceiveVerCodeShow", 20, 10, 360, 451);

  page_6 = ::page(stackedWidget, "page_6", "widget_input_6", &widget_input_6);
  w = widget_input_6;
  lbl_login_logo_4 = make<QLabel>(w, "lbl_login_logo_4", 170, 40, 60, 60);
  lblReadAndAgreed_4 = make<QLabel>(w, "lblReadAndAgreed_4", 40, 455, 320, 61);
  lbl_SelectRegionTips = make<QLabel>(w, "lbl_SelectRegionTips", 40, 120, 321, 61);
  lbl_SelectRegionTips->setWordWrap(true);
  lbl_SelectRegionTips->setText("Where is your account registered?");
  // Radio buttons with the same parent exclude each other by default, so checking one of these two
  // unchecks the other.
  radioButtonChina = make<QRadioButton>(w, "radioButtonChina", 70, 310, 231, 31);
  radioButton_2 = make<QRadioButton>(w, "radioButton_2", 70, 360, 231, 31);
  btn_SelectChina = make<QPushButton>(w, "btn_SelectChina", 20, 210, 360, 40);
  btn_SelectOtherRegions = make<QPushButton>(w, "btn_SelectOtherRegions", 20, 290, 360, 40);

  stackedWidget->setCurrentIndex(0);
  // Designer texts, visible only where the dialog sets nothing else.
  btn_countryCode->setText("+86");
  btn_countryCode_2->setText("+86");
  // Must stay last: it looks up the children that exist and are named by now. For example,
  // btn_login's clicked signal is linked to on_btn_login_clicked, while a widget made later would
  // stay unlinked.
  QMetaObject::connectSlotsByName(dlg);
}
