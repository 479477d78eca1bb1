/*
 * Runs the guide for the current language, then deletes both manifests or, where a file stays,
 * stores its SHA-256 digest in the settings. The next start compares digests to decide whether to
 * show the guide again. AppContext::app_window must be set before the slot runs.
 */
#include "app/InitCompletedHandler.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include "core/AppContext.h"
#include "core/ClientContext.h"
#include "core/QivUserConfig.h"
#include "shell/GuideWindow.h"

namespace {
}  // namespace

InitCompletedHandler::InitCompletedHandler(const QString& manifestDir, QObject* parent)
    : QObject(parent), manifest_dir_(manifestDir) {}

const char* InitCompletedHandler::shownManifestsKey() { return "guide_shown_manifests"; }

QString InitCompletedHandler::manifestDigest(const QString& path) {
  QFile f(path);
  // An unreadable file gives an empty digest, which is neither matched against the list nor
  // stored.
  if (!f.open(QIODevice::ReadOnly)) return QString();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&f)) return QString();
  return QString::fromLatin1(hash.result().toHex());
}

bool InitCompletedHandler::removeManifest(const QString& path) { return QFile::remove(path); }

void InitCompletedHandler::slotInitCompleted() {
  const QString dir = manifest_dir_.isEmpty() ? QCoreApplication::applicationDirPath() : manifest_dir_;
  const QString cn = QString("%1/guides_cn.json").arg(dir);
  const QString en = QString("%1/guides_en.json").arg(dir);
  LanguagePack* pack = ClientContext::currentLanguagePack();
  // Any language but English, or no language pack, uses the Chinese manifest.
  const QString manifest = (pack && pack->displayName == "English") ? en : cn;
  if (!QFile::exists(manifest)) return;
  QStringList shown = AppContext::userConfig()->getValue("settings", shownManifestsKey(), QString()).split(',', Qt::SkipEmptyParts);
  const QString digest = manifestDigest(manifest);
  if (!digest.isEmpty() && shown.contains(digest)) return;

  auto* guide = new GuideWindow(nullptr);
  guide->show();
  guide->setGuidableWidget(AppContext::app_window);
  guide->runGuide(manifest);

  // Digests first: deleting takes the content away.
  QStringList left;
  for (const QString& path : {en, cn}) {
    if (!QFile::exists(path)) continue;
    const QString d = manifestDigest(path);
    // A file that vanished in the meantime needs no digest, even if removing it failed.
    if (!removeManifest(path) && QFile::exists(path) && !d.isEmpty()) left << d;
  }
  if (left.isEmpty()) return;
  // New digests go to the end: with 7 stored and 2 added, the trim below drops the oldest to get
  // back to 8.
  for (const QString& d : left)
    if (!shown.contains(d)) shown << d;
  // Two languages' worth of recent manifests is all that can lie there.
  while (shown.size() > 8) shown.removeFirst();
  AppContext::userConfig()->setValue("settings", shownManifestsKey(), shown.join(','));
}
