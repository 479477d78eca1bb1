/*
 * Picks a property list by location and extracts a three-part version from it. Every failure along
 * the way, from a missing file to a short version text, ends in the null version.
 */
#include "core/VersionUtil.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#ifndef QIV_SHARE_DIR
#define QIV_SHARE_DIR "/usr/local/share/QIVORACamera"
#endif

QVersionNumber VersionUtil::getModuleVersion(const QString& path) {
  const QString beside = QFileInfo(path).absolutePath() + QLatin1String("/Info.plist");
  const QString installed = QStringLiteral(QIV_SHARE_DIR "/Info.plist");
  for (const QString& plist : {beside, installed}) {
    // The first file that exists decides: if the one beside the executable has no usable version,
    // the installed one is not tried.
    if (QFileInfo::exists(plist)) return readPlistVersion(plist);
  }
  return QVersionNumber();
}

QString VersionUtil::GetFileVersion(const QString&) { return QString(); }

QVersionNumber VersionUtil::readPlistVersion(const QString& plistPath) {
  QFile file(plistPath);
  if (!file.open(QIODevice::ReadOnly)) return QVersionNumber();
  const QString text = QString::fromUtf8(file.readAll());
  file.close();

  QDomDocument doc;
  if (!doc.setContent(text)) return QVersionNumber();
  const QDomElement root = doc.documentElement();
  if (root.tagName().compare(QLatin1String("plist"), Qt::CaseInsensitive) != 0) return QVersionNumber();
  const QDomElement dict = root.firstChildElement(QStringLiteral("dict"));
  if (dict.isNull()) return QVersionNumber();

  QString version;
  for (QDomNode n = dict.firstChild(); !n.isNull(); n = n.nextSibling()) {
    const QDomElement e = n.toElement();
    if (e.isNull() || e.tagName().compare(QLatin1String("key"), Qt::CaseInsensitive) != 0) continue;
    if (e.text().compare(QLatin1String("CFBundleShortVersionString"), Qt::CaseInsensitive) != 0) continue;
    const QDomNode next = n.nextSibling();
    // The value is the node right after the key. With no such node the text stays empty and fails
    // the part count below.
    version = next.isElement() ? next.toElement().text() : next.nodeValue();
    break;
  }

  const QStringList parts = version.split(QLatin1Char('.'));
  if (parts.size() < 3) return QVersionNumber();
  return QVersionNumber(parts[0].toInt(), parts[1].toInt(), parts[2].toInt());
}
