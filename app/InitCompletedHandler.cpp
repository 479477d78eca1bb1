#include "app/InitCompletedHandler.h"

#include <QCoreApplication>
#include <QFile>

#include "core/AppContext.h"
#include "core/ClientContext.h"
#include "core/QivUserConfig.h"
#include "shell/GuideWindow.h"

const char* InitCompletedHandler::guideShownKey() { return "guide_shown"; }

void InitCompletedHandler::slotInitCompleted() {
  const QString dir = QCoreApplication::applicationDirPath();
  const QString cn = QString("%1/guides_cn.json").arg(dir);
  const QString en = QString("%1/guides_en.json").arg(dir);
  LanguagePack* pack = ClientContext::currentLanguagePack();
  const QString manifest = (pack && pack->displayName == "English") ? en : cn;
  if (!QFile::exists(manifest)) return;
  QivUserConfig* config = AppContext::userConfigInst ? AppContext::userConfigInst : QivUserConfig::getInstance();
  if (config->getBooleanValue("settings", guideShownKey(), false)) return;
  auto* guide = new GuideWindow(nullptr);
  guide->show();
  guide->setGuidableWidget(AppContext::app_window);
  guide->runGuide(manifest);
  config->setBooleanValue("settings", guideShownKey(), true);
  QFile::remove(en);
  QFile::remove(cn);
}
