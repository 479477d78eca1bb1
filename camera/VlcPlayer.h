#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <string>

struct libvlc_instance_t;
struct libvlc_media_player_t;
struct libvlc_event_manager_t;
struct libvlc_media_t;
struct libvlc_event_t;

// Plays one local media file at a time into a native view. The signals are
// emitted on libvlc's event thread; receivers elsewhere take them queued.
class VlcPlayer : public QObject {
  Q_OBJECT

 public:
  explicit VlcPlayer(QObject* parent = nullptr);
  ~VlcPlayer() override;

  int play(QString path, void* view);
  int play();
  void pause();
  void stop();
  int getPlayState();
  void setVolume(int volume);
  int getVolume();
  void seekTo(float position);
  bool isOpen();
  bool isPause();
  bool isPlaying();
  int getCurPos();
  long long getTime();
  void setPlayTime(long long msec);
  bool setTrack(int track);
  QSize getSize();
  int snapshot(const std::string& path);
  void updatePicture(const QImage& image);
  void release();

 Q_SIGNALS:
  void playerTotalTime(int msec);
  void playerTimeChanged(int msec);
  void playerEnded();
  void videoCallBack(QImage img);

 private:
  static void onEvent(const libvlc_event_t* event, void* user);
  void closePlayer(bool pauseFirst);
  void detachEvents();

  libvlc_instance_t* instance_ = nullptr;
  libvlc_media_player_t* player_ = nullptr;
  libvlc_event_manager_t* events_ = nullptr;
  libvlc_media_t* media_ = nullptr;
};
