#pragma once

#include <QString>

// Folders (or files) the user chose, remembered across runs, opening them in
// the desktop, and restarting the program. The store is the JSON file
// "bookmarks.json" in the user data folder: the chosen paths, each under its
// own path as key, and "filePath", the last path stored. Access to a stored
// folder counts as started when it still exists and can be read.
// GUI thread only.
class QivBookMark {
 public:
  static bool saveOpenFileToBookmarkWithFilePath(const QString& path);
  static bool BookmarkStartAccessingSecurityScopedResourceWithFilePath(const QString& path);
  static bool BookmarkStopAccessingSecurityScopedResourceWithFilePath(const QString& path);
  static bool removeFileBookmarkInfoWithFilePath(const QString& path);
  // Shows the folder in the desktop's file manager; false when the desktop
  // has none to hand it to.
  static bool on_openFileButton_clicked(const QString& path);
  // Starts this executable again as a new, detached process (no shell, no
  // arguments); the caller then ends the current instance.
  static void restart_app();
  static void test_OpenFile();

  static QString storePath();
};
