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
  // The graph is done with the decoder; it may be kept for another graph.
  virtual void release() { delete this; }
};

// The display side of a decode graph: every decoded picture is handed on
// once, in the order it comes out of the decoder.
class IRenderSink {
 public:
  // A picture (null: the frame gave none) under its frame's time stamp.
  virtual int onVideoData(unsigned char* data, int64_t time_stamp, int width, int height) = 0;
  // The stored picture again (paused handle): delivered as it is, not adjusted.
  virtual void onVideoResend(unsigned char* data, int width, int height) = 0;

 protected:
  ~IRenderSink() = default;
};

struct _FRAME_INFO;
class DecVideoFrame;

// The recording side of a decode graph (the MP4 recording): every frame is
// handed on once.
class IRecordSink {
 public:
  // A key frame's parameter sets (Annex-B, from the first start code) and
  // the picture size they give.
  virtual void onParameterSets(const unsigned char* prefix, int len, const FragmentationHeader& header, int width,
                               int height, int enc_type) = 0;
  // A video frame the decoder took, as length-prefixed units.
  virtual void onVideoPacket(const unsigned char* data, int len, int64_t time_stamp, bool key_frame) = 0;
  // Every audio frame that comes in (its format counts for a later
  // recording); taken: admitted to playback, with the PCM it gave (none for
  // raw AAC).
  virtual void onAudioFrame(const _FRAME_INFO* frame, bool taken, const unsigned char* pcm, int pcm_len) = 0;
  // The stream's codec (size_only false) or picture size changed: a
  // recording of the old stream ends.
  virtual void onStreamChange(bool size_only) = 0;
  // The queued frames were dropped (a seek): what came with them is gone too.
  virtual void onReset() {}

 protected:
  ~IRecordSink() = default;
};

// Output of a decode graph, implemented by the play unit.
class IDecListener : public IRenderSink {
 public:
  virtual bool onAudioData(unsigned char* data, uint32_t datalen, int64_t time_stamp, int bits_per_sample,
                           int samples_per_second, int audio_channel) = 0;
  virtual int onEvent(long type, const char* message, int len) = 0;
  virtual bool onSEIData(unsigned char* sei_buf, int sei_len, int64_t time_stamp) = 0;
  // Whether anyone takes sound now; without a taker PCM is not queued for
  // the audio output thread.
  virtual bool wantsAudio() { return true; }

 protected:
  ~IDecListener() = default;
};

// What the render side asks of the decode graph that owns it.
class IFrameSource {
 public:
  // Decodes a due frame taken from the queue and hands its pictures on.
  virtual void decodeQueued(DecVideoFrame* frame) = 0;
  // Nothing was rendered for a while with both queues empty.
  virtual void NotifyBuffering(int64_t now) = 0;
  // Re-sends the last picture (paused handle); false when there is none yet.
  virtual bool freshVideo() = 0;
  // After a step, with the step's lock released: hands the listener what the
  // step kept back for it on this thread (pictures, SEI records, events).
  virtual void deliverStep() = 0;

 protected:
  ~IFrameSource() = default;
};

// Creates the video decoder of a graph; dec_strategy is the module's decoder choice.
typedef IVideoDecode* (*VideoDecoderFactory)(int dec_strategy);
