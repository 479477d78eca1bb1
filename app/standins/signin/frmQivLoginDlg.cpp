/*
 * Shows a notice with a Close button. Merely constructing the dialog already clears the user
 * profile and deletes the saved gateway.json, before any widget exists.
 */
#include "signin/frmQivLoginDlg.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QVBoxLayout>

#include "core/QivAppFS.h"
#include "core/UserProfile.h"

frmQivLoginDlg::frmQivLoginDlg(QWidget* parent) : QDialog(parent) {
  // A failed restore always starts from an empty account.
  UserProfile::clear();
  const QString gateway = QivAppFS::getUserDataDir() + "/gateway.json";
  if (QFile::exists(gateway)) QFile::remove(gateway);

  setObjectName("login_dlg_");
  setWindowTitle("QIVORACamera");
  auto* layout = new QVBoxLayout(this);
  auto* text = new QLabel(tr("Sign-in is not available in this build."), this);
  text->setObjectName("login_info_");
  layout->addWidget(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->setObjectName("login_buttons_");
  // Close has the reject role, so a click arrives as rejected() and the dialog ends with the
  // Rejected result.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  resize(360, 160);
}

frmQivLoginDlg::~frmQivLoginDlg() = default;
