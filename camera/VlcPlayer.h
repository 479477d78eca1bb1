#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>

#include <memory>
#include <string>

struct libvlc_instance_t;
struct libvlc_media_player_t;
struct libvlc_event_manager_t;
struct libvlc_media_t;
struct libvlc_event_t;

// Plays one local media file at a time, into a native view or, with
// playFrames, handing its pictures out through videoCallBack for the owner to
// draw. The signals are emitted on libvlc's threads; receivers elsewhere take
// them queued.
class VlcPlayer : public QObject {
  Q_OBJECT

 public:
  explicit VlcPlayer(QObject* parent = nullptr);
  ~VlcPlayer() override;

  int play(QString path, void* view);
  // Plays the file with its pictures handed out through videoCallBack (an
  // RGB32 copy of each picture shown, at the size the file declares), drawn
  // by the owner: no video output of the library's own (no window, no GL
  // context) is made for the file.
  int playFrames(QString path);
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
  struct Frames;
  static void onEvent(const libvlc_event_t* event, void* user);
  int open(const QString& path, void* view, bool frames);
  void closePlayer(bool pauseFirst);
  void detachEvents();

  std::shared_ptr<libvlc_instance_t> instance_;  // the program's one instance
  libvlc_media_player_t* player_ = nullptr;
  libvlc_event_manager_t* events_ = nullptr;
  libvlc_media_t* media_ = nullptr;
  Frames* frames_ = nullptr;  // the pictures of player_'s file, with playFrames
};
