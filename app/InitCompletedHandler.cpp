#include "app/InitCompletedHandler.h"

#include <QCoreApplication>
#include <QFile>

#include "core/AppContext.h"
#include "core/ClientContext.h"
#include "shell/GuideWindow.h"

void InitCompletedHandler::slotInitCompleted() {
  const QString dir = QCoreApplication::applicationDirPath();
  const QString cn = QString("%1/guides_cn.json").arg(dir);
  const QString en = QString("%1/guides_en.json").arg(dir);
  LanguagePack* pack = ClientContext::currentLanguagePack();
  const QString manifest = (pack && pack->displayName == "English") ? en : cn;
  if (!QFile::exists(manifest)) return;
  auto* guide = new GuideWindow(nullptr);
  guide->show();
  guide->setGuidableWidget(AppContext::app_window);
  guide->runGuide(manifest);
  QFile::remove(en);
  QFile::remove(cn);
}
