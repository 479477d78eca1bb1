#pragma once

#include <QDesktopServices>
#include <QObject>
#include <QStringList>
#include <QUrl>

// Takes the place of the system browser for the given schemes while it
// lives, and keeps every address handed to it.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  explicit UrlCatcher(QStringList schemes = {"http", "https", "file", "ftp", "smb", "javascript", "mailto"})
      : schemes_(std::move(schemes)) {
    for (const QString& s : schemes_) QDesktopServices::setUrlHandler(s, this, "open");
  }
  ~UrlCatcher() override {
    for (const QString& s : schemes_) QDesktopServices::unsetUrlHandler(s);
  }
  QStringList seen;

 public Q_SLOTS:
  void open(const QUrl& url) { seen << url.toString(); }

 private:
  QStringList schemes_;
};
