#pragma once

#include <QString>
#include <QVariant>

namespace Ui {
class Dialog;
}

// The console's five settings, kept in "sysconfig.ini" and mirrored in the
// widgets of its settings page. Every setter with save writes at once.
class SystemConfig {
 public:
  explicit SystemConfig(Ui::Dialog* form);

  int LoadInitFile();
  void SetPicPath(const QString& path, bool save);
  void SetMp4Path(const QString& path, bool save);
  void SetEnableLogFile(bool on, bool save);
  void SetForceSoftDecode(bool on, bool save);
  void SetLogLevel(int level, bool save);

  QString GetPicPath() const { return pic_path_; }
  QString GetMp4Path() const { return mp4_path_; }
  bool GetEnableLogFile() const { return enable_log_file_; }
  bool GetForceSoftDecode() const { return force_soft_decode_; }
  int GetLogLevel() const { return log_level_; }

  static QString settingsPath();

 private:
  void write(const char* key, const QVariant& value);

  Ui::Dialog* form_;
  QString pic_path_;
  QString mp4_path_;
  bool force_soft_decode_ = false;
  bool enable_log_file_ = false;
  int log_level_ = 2;
};
