#pragma once

#include <QAudio>
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QMutex>
#include <QWaitCondition>

class QAudioOutput;

// Pull-mode PCM source for a QAudioOutput (mono, 16-bit): producers queue
// blocks with output(), the output pulls them through readData().
class AudioDevice : public QIODevice {
  Q_OBJECT

 public:
  AudioDevice(int sampleRate, QObject* parent);
  ~AudioDevice() override;

  bool start();
  void output(const QByteArray& pcm);
  qint64 bytesAvailable() const override;
  bool isSequential() const override;
  void abort();
  void stop();
  void clear();

 protected:
  qint64 readData(char* data, qint64 maxlen) override;
  qint64 writeData(const char* data, qint64 len) override;

 private Q_SLOTS:
  void handleStateChanged(QAudio::State state);

 private:
  qint64 queued_ = 0;
  mutable QMutex lock_;
  bool aborted_ = false;
  QWaitCondition room_;
  QWaitCondition data_;
  QList<QByteArray> blocks_;
  QAudioOutput* output_ = nullptr;
};
