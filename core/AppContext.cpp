/*
 * Holds process-wide pointers that start null; userConfig() looks again on each call, so a store
 * set later takes over.
 */
#include "core/AppContext.h"

#include "core/QivUserConfig.h"

QWidget* AppContext::app_window = nullptr;
QNetworkAccessManager* AppContext::network_mgr = nullptr;
QivUserConfig* AppContext::userConfigInst = nullptr;

QivUserConfig* AppContext::userConfig() { return userConfigInst ? userConfigInst : QivUserConfig::getInstance(); }
