/*
 * Remembers chosen paths in a JSON file and tells from it whether they can still be used. Nothing
 * is cached: lookups read the store anew, and changes edit a copy of the whole object and write it
 * back. Paths are matched as exact text, so a caller has to pass the same spelling it saved.
 */
#include "core/QivBookMark.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QUrl>

#include "core/QivAppFS.h"

namespace {

const QString kBookmarks = QStringLiteral("bookmarks");
const QString kLastPath = QStringLiteral("filePath");

// A store that is missing, cannot be opened or does not parse reads as an empty object, so callers
// need no separate error path.
QJsonObject readStore() {
  QFile f(QivBookMark::storePath());
  if (!f.open(QIODevice::ReadOnly)) return QJsonObject();
  return QJsonDocument::fromJson(f.readAll()).object();
}

bool writeStore(const QJsonObject& root) {
  // QSaveFile does not create folders, so the first save would fail without this.
  QDir().mkpath(QFileInfo(QivBookMark::storePath()).absolutePath());
  QSaveFile f(QivBookMark::storePath());
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
  // The new text replaces the old file only here; after a failed write, commit returns false and
  // the old store stays.
  return f.commit();
}

// The stored target of `path` (its absolute location when it was chosen),
// empty when there is none.
QString resolve(const QString& path) { return readStore().value(kBookmarks).toObject().value(path).toString(); }

// A folder needs the execute permission as well, since without it the files inside cannot be
// reached even if their names can be listed.
bool accessible(const QString& target) {
  const QFileInfo info(target);
  return !target.isEmpty() && info.exists() && info.isReadable() && (!info.isDir() || info.isExecutable());
}

}  // namespace

QString QivBookMark::storePath() { return QivAppFS::getUserDataDir() + "/bookmarks.json"; }

bool QivBookMark::saveOpenFileToBookmarkWithFilePath(const QString& path) {
  const QFileInfo info(path);
  bool ok = !path.isEmpty() && info.exists();
  if (ok) {
    QJsonObject root = readStore();
    QJsonObject marks = root.value(kBookmarks).toObject();
    // The key stays as given while the value is made absolute: "clips" chosen in /home/u is stored
    // as "clips" -> "/home/u/clips", so a later run started elsewhere still finds it.
    marks.insert(path, info.absoluteFilePath());
    root.insert(kBookmarks, marks);
    root.insert(kLastPath, path);
    ok = writeStore(root);
  }
  qDebug() << "filePaths ==1=== " << path << "---isSuccess---" << ok;
  return ok;
}

bool QivBookMark::BookmarkStartAccessingSecurityScopedResourceWithFilePath(const QString& path) {
  const bool ok = accessible(resolve(path));
  qDebug() << "filePaths ==BookmarkStart=== " << path << "---isSuccess---" << ok;
  return ok;
}

// Releases nothing; the result only says whether the path has a stored target.
bool QivBookMark::BookmarkStopAccessingSecurityScopedResourceWithFilePath(const QString& path) {
  return !resolve(path).isEmpty();
}

// False means either that the path was not stored, in which case the file is left alone, or that
// writing failed.
bool QivBookMark::removeFileBookmarkInfoWithFilePath(const QString& path) {
  QJsonObject root = readStore();
  QJsonObject marks = root.value(kBookmarks).toObject();
  if (!marks.contains(path)) return false;
  marks.remove(path);
  root.insert(kBookmarks, marks);
  return writeStore(root);
}

bool QivBookMark::on_openFileButton_clicked(const QString& path) {
  const bool ok = QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  if (!ok) qWarning("no file manager opened %s", qUtf8Printable(path));
  return ok;
}

void QivBookMark::restart_app() {
  const QString program = QCoreApplication::applicationFilePath();
  if (!QProcess::startDetached(program, QStringList())) qWarning() << "restart failed:" << program;
}

// With no last path stored, asks for files and stores just the first; a cancelled dialog gives an
// empty list and stores nothing. Otherwise it opens the stored path, whatever the access check
// answers.
void QivBookMark::test_OpenFile() {
  const QString last = readStore().value(kLastPath).toString();
  if (last.isEmpty()) {
    const QStringList paths = QFileDialog::getOpenFileNames(nullptr, "Open Video File");
    qDebug() << "chosen:" << paths;
    if (!paths.isEmpty()) saveOpenFileToBookmarkWithFilePath(paths.first());
    return;
  }
  BookmarkStartAccessingSecurityScopedResourceWithFilePath(last);
  on_openFileButton_clicked(last);
  BookmarkStopAccessingSecurityScopedResourceWithFilePath(last);
}
