#pragma once

// Stand-in for the sign-in dialog until the sign-in subsystem exists: it has
// the real dialog's interface and tells the user that sign-in is unavailable.
#include <QDialog>

class frmQivLoginDlg : public QDialog {
  Q_OBJECT
 public:
  explicit frmQivLoginDlg(QWidget* parent = nullptr);
  ~frmQivLoginDlg() override;
};
