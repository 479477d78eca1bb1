#pragma once

#include <QDialog>
#include <QString>
#include <string>

namespace Ui {
class LoginDlg;
}
class DevHttpClient;

// Developer sign-in: opens an SDK session straight from an application key
// and secret, with a platform account, a stored refresh token or an external
// account's authorisation code. Remembers per environment what it used.
class LoginDlg : public QDialog {
  Q_OBJECT

 public:
  explicit LoginDlg(QWidget* parent = nullptr);
  ~LoginDlg() override;

  void InitForm();
  void LoadInitFile(bool loadConfig);
  void SaveInitFile(std::string appSecret);
  QString GetKey(std::string name) const;

  // The settings file (appInfo.ini) this dialog reads and writes.
  static QString settingsPath();

 private Q_SLOTS:
  void on_btn_login_clicked();
  void on_btn_cancel_clicked();
  void on_radio_online_clicked();
  void on_radio_pre_clicked();
  void on_radio_test_clicked();
  void on_radio_china_clicked();
  void on_radio_usa_clicked();
  void on_radio_snap_clicked();
  void on_radio_germany_clicked();
  void on_radio_oa_clicked();
  void on_radio_third_clicked();

 private:
  QString readToken() const;
  bool checkLengths(const QString& key, const QByteArray& secret, const QString& name, const QString& pwd);
  void loginExternal(const QString& key, const QByteArray& secret, const QString& name, const QString& pwd);

  Ui::LoginDlg* ui;
  std::string host_;
  QString token_;
  QString identity_;
  QString app_secret_;
  int env_type_ = 0;
  int region_type_ = 0;
  int account_type_ = 0;
  DevHttpClient* http_client_;
};
