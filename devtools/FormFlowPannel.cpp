/*
 * Turns button clicks into listener calls tagged with the window number, and keeps the button
 * texts in step with the panel's flags. The listener is optional and not owned.
 */
#include "devtools/FormFlowPannel.h"

#include "ui_FormFlowPannel.h"

FormFlowPannel::FormFlowPannel(int window, QWidget* parent, FlowPannelClickListener* listener)
    : QWidget(parent), ui(new Ui::FormFlowPannel), listener_(listener), window_(window) {
  ui->setupUi(this);
  ui->btn_info->setText("[25][2000kbps][0]");
}

FormFlowPannel::~FormFlowPannel() { delete ui; }

void FormFlowPannel::SetPlayInfo(const QString& info) { ui->btn_info->setText(info); }
QString FormFlowPannel::playInfo() const { return ui->btn_info->text(); }

void FormFlowPannel::SetSolution(bool hd) {
  hd_ = hd;
  ui->btn_solution->setText(hd ? QString::fromUtf8("高清") : QString::fromUtf8("标清"));
}

// setupUi() connects these slots by name, so each must keep matching its button's object name.
void FormFlowPannel::on_btn_close_clicked() {
  if (listener_) listener_->OnCloseClick(window_);
}

void FormFlowPannel::on_btn_solution_clicked() {
  // The flag flips first, so the listener receives the new quality.
  SetSolution(!hd_);
  if (listener_) listener_->OnSolutionClick(window_, hd_);
}

void FormFlowPannel::on_btn_sound_clicked() {
  sound_ = !sound_;
  ui->btn_sound->setText(sound_ ? QString::fromUtf8("静音") : QString::fromUtf8("声音"));
  if (listener_) listener_->OnSoundClick(window_, sound_);
}

void FormFlowPannel::on_btn_pic_clicked() {
  if (listener_) listener_->OnPicClick(window_);
}

void FormFlowPannel::on_btn_record_clicked() {
  // The listener can refuse: the flag and the text change only once it returns true, and without a
  // listener they never change.
  if (!listener_ || !listener_->OnRecordClick(window_, !recording_)) return;
  recording_ = !recording_;
  ui->btn_record->setText(recording_ ? QString::fromUtf8("停止录像") : QString::fromUtf8("开启录像"));
}
