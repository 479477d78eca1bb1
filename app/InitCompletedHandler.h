#pragma once

#include <QObject>
#include <QString>

// Starts the first-run guide once the main window showed its first grid. The
// guide shows while a manifest lies beside the program; once shown, both
// manifests are deleted. Where they cannot be (a read-only program folder),
// the digests of the manifests shown are remembered instead, so the same
// manifest does not show again while a new one (from an update) does.
class InitCompletedHandler : public QObject {
  Q_OBJECT
 public:
  // The folder holding the manifests; the program's own folder by default.
  explicit InitCompletedHandler(const QString& manifestDir = QString(), QObject* parent = nullptr);

  // Settings store key ("settings" group) listing the digests of manifests
  // that were shown but could not be deleted.
  static const char* shownManifestsKey();
  // The digest remembered for a manifest's content.
  static QString manifestDigest(const QString& path);

 public Q_SLOTS:
  void slotInitCompleted();

 protected:
  virtual bool removeManifest(const QString& path);

 private:
  QString manifest_dir_;
};
