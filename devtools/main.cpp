// qivora-devconsole: the developer sign-in, then the SDK demo console.
#include <QApplication>

#include "core/Deployment.h"
#include "devtools/AppInit.h"
#include "devtools/LoginDlg.h"
#include "devtools/MainDialog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Same names as the program, so the same deployment settings apply.
  QCoreApplication::setApplicationName("QIVORACamera");
  QCoreApplication::setOrganizationName("qivora");
  Deployment::load();
  Deployment::apply();
  AppInit::Instance()->start();

  MainDialog console;  // starts the SDK
  LoginDlg login;
  if (login.exec() != QDialog::Accepted) return 0;
  console.show();
  console.DoLogin();
  return app.exec();
}
