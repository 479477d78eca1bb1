/*
 * Stores messages in a map ordered by time and mirrors them into the item model behind the message
 * tree. A new message goes to both; a filter change clears the model and refills it from the map,
 * which is never trimmed here.
 */
#include "devtools/MessageShow.h"

#include <QDateTime>
#include <QStandardItemModel>

#include "devtools/MainDialog.h"
#include "devtools/MainDialogForm.h"

MessageShow::MessageShow(QDialog* dialog, Ui::Dialog* form) : dialog_(dialog), form_(form) { InitForm(); }

void MessageShow::InitForm() {
  model_ = new QStandardItemModel(form_->treeView_msg);
  model_->setHorizontalHeaderLabels({QString::fromUtf8("时间"), QString::fromUtf8("类型"), QString::fromUtf8("设备"),
                                     QString::fromUtf8("消息")});
  form_->treeView_msg->setModel(model_);
  form_->treeView_msg->show();
  // RefreshView tests these positions as typeIndex: 0 all, 1 status, 2 alarm.
  form_->cbx_type->addItems({QString::fromUtf8("所有消息"), QString::fromUtf8("状态"), QString::fromUtf8("报警")});
  form_->cbx_type->view()->setFixedWidth(200);
  form_->cbx_device->view()->setFixedWidth(200);
}

void MessageShow::InsertMsg(MessageInfo& info) {
  // upper_bound keeps equal times in arrival order.
  messages_.emplace_hint(messages_.upper_bound(info.time), info.time, info);
  InsertMsgToView(info);
}

void MessageShow::InsertMsgToView(MessageInfo& info) {
  QList<QStandardItem*> row;
  row << new QStandardItem(QDateTime::fromSecsSinceEpoch(info.time).time().toString())
      << new QStandardItem(info.type != 0 ? QString::fromUtf8("报警") : QString::fromUtf8("状态"))
      << new QStandardItem(info.device) << new QStandardItem(info.text);
  // Inserting at the top while RefreshView walks from oldest to newest leaves the newest message
  // first. The model takes ownership of the items.
  model_->insertRow(0, row);
}

void MessageShow::OnRefreshWnd() {
  form_->cbx_device->clear();
  form_->cbx_device->addItem(QString::fromUtf8("所有设备"));
  auto* console = qobject_cast<MainDialog*>(dialog_);
  // Without a MainDialog the list holds just the "all devices" entry at index 0.
  if (!console) return;
  const _Stream_DeviceList* list = console->deviceList();
  for (int i = 0; list && i < list->total && i < 1024; ++i)
    form_->cbx_device->addItem(QString::fromUtf8(list->devs[i].device_name));
}

// A deviceIndex of 0 or -1 means no device filter; otherwise the entry's text is compared with the
// message's device name. A typeIndex outside 0 to 2 leaves the view empty.
void MessageShow::RefreshView(int deviceIndex, int typeIndex) {
  model_->removeRows(0, model_->rowCount());
  const QString device = deviceIndex > 0 ? form_->cbx_device->itemText(deviceIndex) : QString();
  for (auto& entry : messages_) {
    MessageInfo& m = entry.second;
    if (!device.isEmpty() && m.device != device) continue;
    if (typeIndex == 1 && m.type != 0) continue;
    if (typeIndex == 2 && m.type != 1) continue;
    if (typeIndex < 0 || typeIndex > 2) continue;
    InsertMsgToView(m);
  }
}

void MessageShow::OnCbxDeviceSelect(int index) { RefreshView(index, form_->cbx_type->currentIndex()); }
void MessageShow::OnCbxTypeSelect(int index) { RefreshView(form_->cbx_device->currentIndex(), index); }
