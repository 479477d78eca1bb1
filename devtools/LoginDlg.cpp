/*
 * Signs a developer in to the streaming SDK and remembers the result per environment. The
 * constructor loads saved values into the form; the login slot then gets the app secret into its
 * encoded form, checks lengths, sets environment and region, and takes one of three routes:
 * external account, stored token or password. Each route that succeeds saves its values and calls
 * accept(), while a failure leaves the dialog open. GetKey() builds the settings and keychain
 * names from env_type_, so that member must be set before LoadInitFile() or SaveInitFile() runs.
 */
#include "devtools/LoginDlg.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QSettings>
#include <cstring>

#include "common/AppKeyEncode/AppKeyEncode.h"
#include "QuellixPullStream/Quex_Stream.h"
#include "core/Deployment.h"
#include "core/QIVKeyChain.h"
#include "devtools/DevConfig.h"
#include "devtools/DevHttpClient.h"
#include "ui_LoginDlg.h"

namespace {

// Largest texts the SDK's session records hold (their size less the NUL).
constexpr int kKeyMax = 31;
constexpr int kLongMax = 127;
constexpr int kShortMax = 63;

// Fills a fixed char array and keeps it NUL-terminated. Text longer than N - 1 bytes is cut
// without notice, which is why checkLengths() runs first: with N = 64, a 70-byte text would lose
// its last 7 bytes.
template <size_t N>
void put(char (&field)[N], const QByteArray& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.constData(), std::min<size_t>(text.size(), N - 1));
}

// The prefix keeps each environment's values apart: for env 1, "token" becomes "ONDAILY/token". An
// unknown number gives no prefix, so its keys fall outside these three groups.
QString prefixFor(int env) {
  switch (env) {
    case 0: return QStringLiteral("ONLINE/");
    case 1: return QStringLiteral("ONDAILY/");
    case 2: return QStringLiteral("ONPRE/");
    default: return QString();
  }
}

}  // namespace

LoginDlg::LoginDlg(QWidget* parent)
    : QDialog(parent), ui(new Ui::LoginDlg), http_client_(new DevHttpClient(this)) {
  // The widgets must exist before LoadInitFile() fills them.
  ui->setupUi(this);
  host_ = devconfig::value("iot_host").toStdString();
  InitForm();
  LoadInitFile(true);
}

LoginDlg::~LoginDlg() { delete ui; }

QString LoginDlg::settingsPath() { return devconfig::settingsFile(QStringLiteral("appInfo.ini")); }

void LoginDlg::InitForm() {
  setProperty("form", true);
  setProperty("canMove", true);
  setWindowFlags(Qt::WindowFlags(0xE800));
}

QString LoginDlg::GetKey(std::string name) const { return prefixFor(env_type_) + QString::fromStdString(name); }

QString LoginDlg::readToken() const {
  // The token lives in the keychain; a value an older version left in the
  // settings file is still read.
  const QString stored = QIVKeyChain::getValue(GetKey("token"), QString());
  if (!stored.isEmpty()) return stored;
  QSettings ini(settingsPath(), QSettings::IniFormat);
  return ini.value(GetKey("token")).toString();
}

// With loadConfig true, the saved environment, region and account type are restored first. With
// false, the environment a radio slot has just set is kept; reading Config would overwrite it. The
// remaining values are then read under the current environment's prefix.
void LoginDlg::LoadInitFile(bool loadConfig) {
  QSettings ini(settingsPath(), QSettings::IniFormat);
  if (loadConfig) {
    env_type_ = ini.value("Config/env_type", 0).toInt();
    if (env_type_ == 0) ui->radio_online->setChecked(true);
    else if (env_type_ == 1) ui->radio_test->setChecked(true);
    else if (env_type_ == 2) ui->radio_pre->setChecked(true);
    region_type_ = ini.value("Config/region_type", 0).toInt();
    // A stored number without a branch, such as 2, checks no button here but stays in region_type_
    // and is passed to the SDK at login.
    if (region_type_ == 0) ui->radio_china->setChecked(true);
    else if (region_type_ == 1) ui->radio_snap->setChecked(true);
    else if (region_type_ == 3) ui->radio_usa->setChecked(true);
    else if (region_type_ == 4) ui->radio_germany->setChecked(true);
    account_type_ = ini.value("Config/account_type", 0).toInt();
    if (account_type_ == 0) {
      ui->radio_oa->setChecked(true);
    } else if (account_type_ == 1) {
      ui->radio_third->setChecked(true);
      ui->le_pwd->setEnabled(false);
      ui->label_account->setText("Authcode");
    }
  }
  const QString key = ini.value(GetKey("app_key")).toString();
  // Holds the saved secret, which is already encoded. A deployment default goes into the field but
  // not into this member, so login can tell the two apart.
  app_secret_ = ini.value(GetKey("app_secret")).toString();
  ui->le_key->setText(!key.isEmpty() ? key : Deployment::value("app_key"));
  ui->le_secret->setText(!app_secret_.isEmpty() ? app_secret_ : Deployment::value("app_secret"));
  const QString name = ini.value(GetKey("user_name")).toString();
  token_ = readToken();
  identity_ = ini.value(GetKey("identity")).toString();
  ui->le_name->setText(!name.isEmpty() ? name : devconfig::value("default_account"));
  // A stored token stands in for the password in this field. Login compares the field with token_
  // to see whether the user typed something else.
  ui->le_pwd->setText(!token_.isEmpty() ? token_ : devconfig::value("default_password"));
}

// Expects token_ and identity_ to belong to the session just opened, and appSecret to be in
// encoded form, because the next login reuses it as it is.
void LoginDlg::SaveInitFile(std::string appSecret) {
  {
    // The inner scope ends before accept(), so the QSettings destructor has written the file by
    // the time the caller continues.
    QSettings ini(settingsPath(), QSettings::IniFormat);
    ini.setValue(GetKey("user_name"), ui->le_name->text());
    if (!QIVKeyChain::setValue(GetKey("token"), token_)) qWarning() << "LoginDlg: the token could not be stored";
    // Removes the settings-file copy whether or not the keychain took the token, so the file keeps
    // none for this environment.
    ini.remove(GetKey("token"));
    ini.setValue(GetKey("identity"), identity_);
    ini.setValue(GetKey("app_key"), ui->le_key->text());
    ini.setValue(GetKey("app_secret"), QString::fromStdString(appSecret));
    ini.setValue("Config/env_type", QString::number(env_type_));
    ini.setValue("Config/region_type", QString::number(region_type_));
    ini.setValue("Config/account_type", QString::number(account_type_));
  }
  accept();
}

// Limits count UTF-8 bytes, not characters: 22 Chinese characters of 3 bytes each make 66 and fail
// the limit of 63. The first field that is too long is reported and ends the check.
bool LoginDlg::checkLengths(const QString& key, const QByteArray& secret, const QString& name, const QString& pwd) {
  struct Field {
    const char* label;
    int length;
    int max;
  };
  const Field fields[] = {
      {"appkey", key.toUtf8().size(), kKeyMax},
      {"app secret", secret.size(), kLongMax},
      {"host", int(host_.size()), kLongMax},
      {account_type_ == 0 ? "帐号" : "Authcode", name.toUtf8().size(), kShortMax},
      {"密码", pwd.toUtf8().size(), kShortMax},
  };
  for (const Field& f : fields) {
    if (f.length > f.max) {
      QMessageBox::warning(this, "warning", QString("%1: %2 > %3").arg(QString::fromUtf8(f.label)).arg(f.length).arg(f.max));
      return false;
    }
  }
  return true;
}

void LoginDlg::on_btn_login_clicked() {
  const QString key = ui->le_key->text();
  const QString secretField = ui->le_secret->text();
  const QString name = ui->le_name->text();
  const QString pwd = ui->le_pwd->text();

  QByteArray secret;
  // An unchanged field still shows the encoded secret; encoding it again would produce a different
  // value.
  if (!app_secret_.isEmpty() && app_secret_ == secretField) {
    secret = app_secret_.toUtf8();
  } else {
    char encoded[1024] = {0};
    // A failed encode yields an empty secret instead of a partly filled buffer.
    if (!Quex_Encode_String(secretField.toUtf8().constData(), encoded, sizeof encoded)) encoded[0] = 0;
    secret = QByteArray(encoded);
  }
  // Checked before the SDK is touched, so a rejected form leaves its environment and region as
  // they were.
  if (!checkLengths(key, secret, name, pwd)) return;

  Quex_Stream_SetEnvironment(Environment_Type(env_type_));
  Quex_Stream_SetDomain(_Stream_RegionTypes(region_type_));
  qDebug() << "env_type_: " << env_type_;
  qDebug() << "region_type_: " << region_type_;
  qDebug() << "account_type_: " << account_type_;

  if (account_type_ != 0) {
    loginExternal(key, secret, name, pwd);
    return;
  }
  // Taken when the password field still holds the stored token. Any other text falls through to
  // the password route below.
  if (!token_.isEmpty() && !identity_.isEmpty() && pwd == token_) {
    _Stream_TokenInfo info;
    std::memset(&info, 0, sizeof info);
    put(info.app_key, key.toUtf8());
    put(info.app_secret, secret);
    put(info.host, QByteArray::fromStdString(host_));
    put(info.refresh_token, token_.toUtf8());
    put(info.identity_id, identity_.toUtf8());
    // A refused token does not fall back to the password route, since the field holds the token
    // and no password.
    if (!Quex_Stream_CreateSessionByTokenEx(&info)) {
      QMessageBox::warning(this, "warning", QString::fromUtf8("token失效，请重新输入密码"));
      return;
    }
    SaveInitFile(secret.toStdString());
    return;
  }
  _Stream_AuthCode auth;
  std::memset(&auth, 0, sizeof auth);
  put(auth.app_key, key.toUtf8());
  put(auth.app_secret, secret);
  put(auth.host, QByteArray::fromStdString(host_));
  put(auth.user_name, name.toUtf8());
  put(auth.password, pwd.toUtf8());
  const bool ok = Quex_Stream_CreateSessionByAuthEx(&auth);
  if (!ok) {
    QMessageBox::warning(this, "warning", QString::fromUtf8(auth.error_message));
    return;
  }
  // SaveInitFile() stores these members, so they must take the new session's values first.
  token_ = QString::fromUtf8(auth.refresh_token);
  identity_ = QString::fromUtf8(auth.identity_id);
  SaveInitFile(secret.toStdString());
}

// Asks the account gateway for an authorisation code, then opens the session with it. The post
// returns at once; the rest happens in the reply callback, and a request error is just logged.
void LoginDlg::loginExternal(const QString& key, const QByteArray& secret, const QString& name, const QString& pwd) {
  const QJsonObject body{{"account", name}, {"password", pwd}, {"countryCode", QString::fromLatin1("86")}};
  const QString url = devconfig::value("account_gateway") + "oauth/overseas/login_by_pwd";
  // Fixed now because the user may pick another environment while the request is running; the
  // reply must be saved under the one it was made for.
  const int env = env_type_;
  const QString prefix = prefixFor(env);
  http_client_->post(
      url, {{"content-type", "application/json"}, {"Client-OS", "ios"}, {"X-Multi-Language", "zh"}},
      QJsonDocument(body).toJson(QJsonDocument::Compact),
      [this, key, secret, name, env, prefix](const QJsonObject& reply) {
        const QByteArray code = reply.value("result").toObject().value("authCode").toString().toUtf8();
        // A reply without result.authCode gives an empty code, which passes this check and goes on
        // to the session call.
        if (code.size() > kShortMax) {
          QMessageBox::warning(this, "warning", QString("Authcode: %1 > %2").arg(code.size()).arg(kShortMax));
          return;
        }
        _Stream_AuthCode auth;
        std::memset(&auth, 0, sizeof auth);
        put(auth.app_key, key.toUtf8());
        put(auth.app_secret, secret);
        put(auth.auth_code, code);
        put(auth.country_code, QByteArray("CN"));
        const bool ok = Quex_Stream_CreateSessionByOauth2(&auth);
        qDebug() << "Quex_Stream_CreateSessionByOauth2: " << (ok ? "true" : "false");
        if (!ok) {
          QMessageBox::warning(this, "warning", QString::fromUtf8(auth.error_message));
          return;
        }
        {
          // Writes the captured values directly. SaveInitFile() would read the form and env_type_
          // as they stand when the reply arrives.
          QSettings ini(settingsPath(), QSettings::IniFormat);
          ini.setValue(prefix + "user_name", name);
          if (!QIVKeyChain::setValue(prefix + "token", QString::fromUtf8(auth.refresh_token)))
            qWarning() << "LoginDlg: the token could not be stored";
          ini.remove(prefix + "token");
          ini.setValue(prefix + "identity", QString::fromUtf8(auth.identity_id));
          ini.setValue(prefix + "app_key", key);
          ini.setValue(prefix + "app_secret", QString::fromUtf8(secret));
          ini.setValue("Config/env_type", QString::number(env));
        }
        accept();
      },
      [](const QString& error) { qDebug() << "Error: " << error; });
}

void LoginDlg::on_btn_cancel_clicked() { close(); }

// The environment slots set env_type_ first because LoadInitFile() reads under its prefix. Edits
// not yet saved in the form are replaced by that environment's values.
void LoginDlg::on_radio_online_clicked() {
  env_type_ = 0;
  LoadInitFile(false);
}
void LoginDlg::on_radio_pre_clicked() {
  env_type_ = 2;
  LoadInitFile(false);
}
void LoginDlg::on_radio_test_clicked() {
  env_type_ = 1;
  LoadInitFile(false);
}
void LoginDlg::on_radio_china_clicked() { region_type_ = 0; }
void LoginDlg::on_radio_usa_clicked() { region_type_ = 3; }
void LoginDlg::on_radio_snap_clicked() { region_type_ = 1; }
void LoginDlg::on_radio_germany_clicked() { region_type_ = 4; }

// Puts the form back to the account layout, undoing what the external choice or a saved
// account_type of 1 changed.
void LoginDlg::on_radio_oa_clicked() {
  account_type_ = 0;
  ui->le_pwd->setEnabled(true);
  ui->label_account->setText(QString::fromUtf8("帐号"));
}

void LoginDlg::on_radio_third_clicked() {
  account_type_ = 1;
  ui->le_pwd->setEnabled(false);
  ui->label_account->setText("Authcode");
}
