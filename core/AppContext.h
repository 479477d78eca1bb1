#pragma once

class QWidget;
class QNetworkAccessManager;
class QivUserConfig;

// Process-wide pointers the entry sets; none is owned here.
class AppContext {
 public:
  static QWidget* app_window;
  static QNetworkAccessManager* network_mgr;
  static QivUserConfig* userConfigInst;

  // The settings store the entry set, else the shared one.
  static QivUserConfig* userConfig();
};
