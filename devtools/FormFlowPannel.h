#pragma once

#include <QWidget>

namespace Ui {
class FormFlowPannel;
}

// What a live window's panel reports to its page.
class FlowPannelClickListener {
 public:
  virtual ~FlowPannelClickListener() = default;
  virtual void OnCloseClick(int window) = 0;
  virtual void OnSoundClick(int window, bool on) = 0;
  virtual void OnSolutionClick(int window, bool hd) = 0;
  virtual void OnPicClick(int window) = 0;
  virtual bool OnRecordClick(int window, bool start) = 0;
};

// The floating panel at the top of a hovered live window: statistics,
// snapshot, recording, sound, picture quality and close.
class FormFlowPannel : public QWidget {
  Q_OBJECT

 public:
  FormFlowPannel(int window, QWidget* parent, FlowPannelClickListener* listener);
  ~FormFlowPannel() override;

  void SetPlayInfo(const QString& info);
  void SetSolution(bool hd);
  QString playInfo() const;

 protected:
  void resizeEvent(QResizeEvent*) override {}

 private Q_SLOTS:
  void on_btn_close_clicked();
  void on_btn_solution_clicked();
  void on_btn_sound_clicked();
  void on_btn_pic_clicked();
  void on_btn_record_clicked();

 private:
  Ui::FormFlowPannel* ui;
  FlowPannelClickListener* listener_;
  int window_;
  bool recording_ = false;
  bool sound_ = false;
  bool hd_ = false;
};
