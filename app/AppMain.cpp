#include "app/AppMain.h"

#include <QApplication>
#include <QIcon>
#include <QTextCodec>

#include "QIVWidgets/Util.h"
#include "core/AppContext.h"
#include "core/Logger.h"
#include "core/QivUserConfig.h"
#include "signin/frmQivLoginDlg.h"

int runApp(int argc, char** argv) {
  auto* app = new QApplication(argc, argv);
  QCoreApplication::setApplicationName("QIVORACamera");
  QCoreApplication::setOrganizationName("qivora");
  QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
  QApplication::setWindowIcon(QIcon(":/res/icons/QIVORACamera.ico"));
  Util::loadCssStyle(":/res/css/general.css", app);
  AppContext::userConfigInst = QivUserConfig::getInstance();
  int rc = 0;
  {
    Logger logger("QivoraLog.txt");
    qInfo() << "start" << QString(82, '-');
    auto* dlg = new frmQivLoginDlg(nullptr);
    dlg->exec();
    delete dlg;
  }
  delete app;
  return rc;
}
