/*
 * Loads the console's settings into memory at construction and writes single values back when a
 * setter is asked to save. Getters answer from memory, so a change made to the file elsewhere
 * shows up only after another LoadInitFile.
 */
#include "devtools/SystemConfig.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSettings>

#include "devtools/DevConfig.h"
#include "devtools/MainDialogForm.h"

SystemConfig::SystemConfig(Ui::Dialog* form) : form_(form) { LoadInitFile(); }

QString SystemConfig::settingsPath() { return devconfig::settingsFile(QStringLiteral("sysconfig.ini")); }

int SystemConfig::LoadInitFile() {
  QSettings ini(settingsPath(), QSettings::IniFormat);
  pic_path_ = ini.value("config/pic_path", "").toString();
  mp4_path_ = ini.value("config/mp4_path", "").toString();
  enable_log_file_ = ini.value("config/enable_log_file", 0).toInt() > 0;
  force_soft_decode_ = ini.value("config/force_soft_decode", 0).toInt() > 0;
  log_level_ = ini.value("config/log_level", 0).toInt();
  // The form may be null; the settings then work without any widgets.
  if (form_) {
    form_->le_pic_path->setText(pic_path_);
    form_->le_mp4_path->setText(mp4_path_);
    form_->cb_log->setChecked(enable_log_file_);
    form_->cb_softdecode->setChecked(force_soft_decode_);
  }
  return 0;
}

void SystemConfig::write(const char* key, const QVariant& value) {
  QSettings ini(settingsPath(), QSettings::IniFormat);
  ini.setValue(key, value);
  // Pushes the value to the file at once instead of leaving that to Qt.
  ini.sync();
}

void SystemConfig::SetPicPath(const QString& path, bool save) {
  pic_path_ = path;
  if (form_) form_->le_pic_path->setText(path);
  if (save) write("config/pic_path", path);
}

void SystemConfig::SetMp4Path(const QString& path, bool save) {
  mp4_path_ = path;
  if (form_) form_->le_mp4_path->setText(path);
  if (save) write("config/mp4_path", path);
}

void SystemConfig::SetEnableLogFile(bool on, bool save) {
  enable_log_file_ = on;
  // The checkbox is updated only when nothing is saved, so a caller that saves must already have
  // it in the right state.
  if (save) write("config/enable_log_file", on ? 1 : 0);
  else if (form_) form_->cb_log->setChecked(on);
}

void SystemConfig::SetForceSoftDecode(bool on, bool save) {
  force_soft_decode_ = on;
  if (save) write("config/force_soft_decode", on ? 1 : 0);
  else if (form_) form_->cb_softdecode->setChecked(on);
}

void SystemConfig::SetLogLevel(int level, bool save) {
  log_level_ = level;
  if (save) write("config/log_level", level);
}
