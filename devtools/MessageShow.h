#pragma once

#include <QString>
#include <map>

#include "devtools/PageCtrl.h"

class QDialog;
class QStandardItemModel;
class MainDialog;
namespace Ui {
class Dialog;
}

// One console message: a device status change (type 0) or an alarm (type 1).
struct MessageInfo {
  int type = 0;
  qint64 time = 0;  // seconds since the epoch, when it arrived
  QString device;
  QString text;
};

// The message page: every message of this run, newest on top, filtered by
// device and type.
class MessageShow : public PageCtrl {
  Q_OBJECT

 public:
  MessageShow(QDialog* dialog, Ui::Dialog* form);

  void InitForm();
  void InsertMsg(MessageInfo& info);
  void InsertMsgToView(MessageInfo& info);
  void OnRefreshWnd() override;
  void RefreshView(int deviceIndex, int typeIndex);
  void OnCbxDeviceSelect(int index);
  void OnCbxTypeSelect(int index);

  QStandardItemModel* model() const { return model_; }

 private:
  QDialog* dialog_;
  Ui::Dialog* form_;
  QStandardItemModel* model_ = nullptr;
  std::multimap<qint64, MessageInfo> messages_;
};
