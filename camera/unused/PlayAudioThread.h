#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

class AudioDevice;
class AudioFrame;

// Decodes queued audio frames (PCM or G.711 A-law) and feeds them to a
// pull-mode audio device.
class PlayAudioThread : public QThread {
  Q_OBJECT

 public:
  explicit PlayAudioThread(int sampleRate);
  ~PlayAudioThread() override;

  void pushFrame(AudioFrame* frame);
  AudioFrame* popFrame();
  static QByteArray decodeG711(const QByteArray& alaw);
  void stop();

 protected:
  void run() override;

 private:
  QMutex lock_;
  QWaitCondition data_;
  QWaitCondition room_;
  bool stopped_ = false;
  QList<AudioFrame*> frames_;
  AudioDevice* device_ = nullptr;
};
