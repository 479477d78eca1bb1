/*
 * Declares a slot-driven worker that owns one player and a list of segments waiting for it.
 */
#pragma once

#include <QList>
#include <QObject>

#include <cstdint>

#include "camera/PlayFile.h"

class VlcPlayer;
class QWidget;

// Plays a list of local video segments with the media player.
class XVideoWorker : public QObject {
  Q_OBJECT

 public:
  explicit XVideoWorker(QObject* parent = nullptr);
  ~XVideoWorker() override;

  // Returns 0 once the path has been handed to the player, 1 if it is already playing and -1
  // without a player.
  int playVideo(const char* path, double length);

 Q_SIGNALS:
  void sig_GetOneFrame(uint8_t* picture, int width, int height);
  void sig_Duration(qlonglong duration);
  void sig_Slider(double total);
  void sig_LastComplete();

 public Q_SLOTS:
  void onPlayStart();
  void onPlayStop();
  void onSoundStart();
  void onSoundStop();
  void onSetPlaySpeed(int speed);
  void onPlayListPush(playFile segment);
  void onInit(QWidget* video);

 private:
  QList<playFile> play_list_;
  // Sum of the durations reported through sig_Slider, set back to 0 when onPlayStart() ends.
  double total_ = 0;
  bool running_ = true;
  bool sound_on_ = true;
  int play_speed_ = 1;
  VlcPlayer* player_ = nullptr;
  // Not owned; while it is null the player is given a null window.
  QWidget* video_ = nullptr;
};
