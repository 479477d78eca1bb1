#include "core/AppContext.h"

QWidget* AppContext::app_window = nullptr;
QNetworkAccessManager* AppContext::network_mgr = nullptr;
QivUserConfig* AppContext::userConfigInst = nullptr;
