// Decoder interfaces of the playback engine.
#pragma once

#include <cstdint>

typedef struct _DecInfo {
  unsigned char* rawBuf = nullptr;
  int len = 0;
  bool key_frame = false;
  int audioEncType = 0;
  int size = 0;
  unsigned char* destBuf = nullptr;
  int width = 0;
  int height = 0;
  unsigned char* tmpBuf = nullptr;  // malloc'ed by the decoder when the picture does not fit destBuf
  int start_code_offset = 0;
  int64_t time_stamp = 0;  // in: the frame's time stamp; out: that of the picture handed back
  bool pending = false;    // out: the packet was taken and its picture comes out of a later call
} DecInfo;

struct FragmentationHeader {
  int nal_begin_pos[10] = {0};
  int nal_len[10] = {0};
  int nal_count = 0;
};

class IDecode {
 public:
  virtual int decode(DecInfo& info) = 0;
  virtual int reset(int codec_id) = 0;
  virtual int resize(int width, int height) = 0;

 protected:
  ~IDecode() = default;
};

// A video decoder as the decode graph drives it.
class IVideoDecode : public IDecode {
 public:
  virtual ~IVideoDecode() = default;
  virtual int init(int codec_id) = 0;
  // prefix: the parameter sets in Annex-B form; header: where they lie in it.
  virtual int SetExtraData(const unsigned char* prefix, int size, int width, int height,
                           const FragmentationHeader& header) = 0;
  virtual int GetDecType() = 0;
  // Pictures that waited inside the decoder or in its waiting list, oldest
  // first, each with its own time stamp: 1 while one is handed back, else 0.
  virtual int takePicture(DecInfo&) { return 0; }
  // Flushes the pictures the decoder still holds into its waiting list (before
  // a reset or a change of stream); the next packet starts afresh.
  virtual int drain() { return 0; }
  // Threads the open decoder decodes with (0: not open or not known).
  virtual int decodeThreads() { return 0; }
};

// Output of a decode graph, implemented by the play unit.
class IDecListener {
 public:
  virtual bool onAudioData(unsigned char* data, uint32_t datalen, int64_t time_stamp, int bits_per_sample,
                           int samples_per_second, int audio_channel) = 0;
  virtual int onVideoData(unsigned char* data, int64_t time_stamp, int width, int height) = 0;
  virtual int onEvent(long type, const char* message, int len) = 0;
  virtual bool onSEIData(unsigned char* sei_buf, int sei_len, int64_t time_stamp) = 0;
  // The stored picture again (paused handle): delivered as it is, not adjusted.
  virtual void onVideoResend(unsigned char* data, int width, int height) = 0;
  // Whether anyone takes sound now; without a taker PCM is not queued for
  // the audio output thread.
  virtual bool wantsAudio() { return true; }

 protected:
  ~IDecListener() = default;
};

// Creates the video decoder of a graph; dec_strategy is the module's decoder choice.
typedef IVideoDecode* (*VideoDecoderFactory)(int dec_strategy);
