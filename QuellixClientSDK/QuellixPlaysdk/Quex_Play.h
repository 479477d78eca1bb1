// The playback engine's function interface: play handles that take encoded
// frames and hand back I420 pictures, PCM, events and SEI records.
#pragma once

#include <cstdint>

// The mode steers the queues. Live input gets a jitter delay and may drop frames, file input
// pauses when it runs dry and refuses sound it has no room for at normal speed, and talk takes
// sound without waiting for a first key frame.
enum Play_StreamMode { STREAME_FILE = 0, STREAME_REALTIME = 1, STREAME_TALK = 2 };

enum ENCODE_TYPE {
  EncTypeH264 = 0,
  EncTypeH265 = 1,
  EncTypePCM8 = 2,
  EncTypeG711A = 3,
  // Goes to the recording only; CDecGraph makes no PCM from it.
  EncTypeAACRaw = 4,
  EncTypeG711U = 5,
  EncTypeNone = 20,
};

// The values must rise with the speed, because the code compares them by order: from PS_FAST2 on,
// input frames that are not key frames are discarded.
enum PLAY_SPEED {
  PS_SLOW4 = 0,
  PS_SLOW3 = 1,
  PS_SLOW2 = 2,
  PS_SLOW1 = 3,
  PS_NORMAL = 4,
  PS_FAST1 = 5,
  PS_FAST2 = 6,
  PS_FAST3 = 7,
  PS_FAST4 = 8,
};

enum PLAY_EventType {
  ET_BUFFER_EMPTY_FOR_MOMENT = 0,
  ET_BUFFERING_END = 1,
  // Raised after at least two failed key frames, once the run of errors has lasted more than
  // kDecErrorNoticeMs; one decoded picture ends the run.
  ET_DEC_ERROR_FOR_MOMENT = 2,
  ET_ENCODE_CHANGE = 3,
  // The message is the new size as text, for example 1920x1080.
  ET_RESOLUTION_CHANGE = 4,
  ET_REALPLAY_BUFFER_EMPTY = 5,
};

enum PLAY_LogLevel {
  PLAY_LS_SENSITIVE = 0,
  PLAY_LS_VERBOSE = 1,
  PLAY_LS_INFO = 2,
  PLAY_LS_WARNING = 3,
  PLAY_LS_ERROR = 4,
  PLAY_LS_NONE = 5,
};

// Decoder in use (Quex_Play_GetDecType) and decoder choice (Quex_Play_SetDecType)
// use the numbers of the stream interface's DECODE_TYPE / DECODE_STRATEGY:
// 0 hardware, 1 software.
constexpr int PLAY_DEC_BY_HARDWARE = 0;
constexpr int PLAY_DEC_BY_SOFTWARE = 1;
constexpr int PLAY_DEC_HARDWARE_FIRST = 0;
constexpr int PLAY_DEC_FORCE_SOFTWARE = 1;

enum PlayAudioFormat { PLAY_AUDIO_FORMAT_PCM = 0 };

typedef struct _FRAME_INFO {
  unsigned char* pBuf;
  int32_t size;
  bool bVideo;
  bool bKeyFrame;
  ENCODE_TYPE encType;
  // Milliseconds: the frame rate is computed as frames * 1000 over the difference of two of these.
  int64_t timeStamp;
  // Describes the PCM, not the encoded bytes: 16 bits, one channel and 8000 samples per second
  // count as 16000 bytes per second.
  int32_t bitsPerSample;
  int32_t samplesPerSecond;
  int32_t audio_channels;
} FRAME_INFO;

typedef struct _PLAY_INFO {
  int32_t frameRate;
  int32_t bitRate;
} PLAY_INFO;

struct _PlayAudioHeader {
  int32_t bit_per_sample;
  int32_t samples_per_sec;
  int32_t audio_channel;
  int32_t audio_format;
};
static_assert(sizeof(_PlayAudioHeader) == 16, "audio header is 16 bytes");

constexpr int kPlayTrackSamples = 5000;

typedef struct _PlayTrackInfo {
  // A reset only sets this flag; the next video frame that reaches the decoder clears the whole
  // record.
  bool need_reset;
  // Time between the last two key frames in milliseconds, not a number of frames.
  int32_t gop;
  double fps;
  int32_t max_i_frame_size;
  int64_t dec_total_time;
  int32_t dec_total_frame;
  int32_t dec_error_frame;
  int32_t drop_frame;
  // Sum of the queue lengths met by arriving video frames, so it is a total to be averaged and not
  // the present queue length.
  int64_t total_remain_frame;
  int64_t total_flow;
  int64_t first_i_frame_time;
  // Entries of recv_delta in use. Once kPlayTrackSamples are stored, further samples are left out
  // until a reset.
  int32_t delta_count;
  int32_t recv_delta[kPlayTrackSamples];
  int32_t jitter_buffer_size[kPlayTrackSamples];
  int32_t jitter_buffer_size_count;
} PlayTrackInfo;

typedef void (*DisplayCallBack)(long port, unsigned char* pic, long size, long width, long height, long time_stamp,
                                int64_t user);
typedef bool (*AudioCallBack)(long port, unsigned char* data, long len, long time_stamp, long type, int64_t user);
typedef bool (*EventCallBack)(long port, long type, const char* message, int len, int64_t user);
typedef bool (*SEICallBack)(long port, unsigned char* record, int len, long time_stamp, int64_t user);

extern "C" {
bool Quex_Play_SetDisplayCallBack(DisplayCallBack pProc, int64_t nUser);
bool Quex_Play_SetAudioCallBack(AudioCallBack pProc, int64_t nUser);
bool Quex_Play_SetEventCallBack(EventCallBack pProc, int64_t nUser);
bool Quex_Play_SetSEICallBack(SEICallBack pProc, int64_t nUser);
long Quex_Play_OpenStream(Play_StreamMode mode, void* hWnd);
bool Quex_Play_CloseStream(long handle);
bool Quex_Play_InputFrame(long handle, FRAME_INFO* frame, bool direct_dec);
bool Quex_Play_PlaySound(long handle);
bool Quex_Play_StopSound();
bool Quex_Play_SetSpeed(long handle, PLAY_SPEED speed);
bool Quex_Play_Pause(long handle, bool bPause);
bool Quex_Play_PlayOne(long handle);
bool Quex_Play_Reset(long handle);
long Quex_Play_GetCurTime(long handle);
bool Quex_Play_GetPlayInfo(long handle, PLAY_INFO* playInfo);
bool Quex_Play_StartConvMp4(long handle, const char* filename);
long Quex_Play_GetCurMp4Duration(long handle);
bool Quex_Play_StopConvMp4(long handle);
long Quex_Play_GetRemainFrameCount(long handle);
// The source sent its last frame (a recording's end): a playback that ran dry
// and waits for more plays out what is queued. New input or a reset takes it
// back. False for an unknown handle.
bool Quex_Play_InputEnded(long handle);
bool Quex_Play_SetLogLevel(PLAY_LogLevel level);
bool Quex_Play_SetColor(long handle, int brightness, int contrast, int saturation, int hue);
bool Quex_Play_GetColor(long handle, int* brightness, int* contrast, int* saturation, int* hue);
bool Quex_Play_SetJVM(void* vm);
void Quex_Play_SetDecType(int dec_type);
int Quex_Play_GetDecType(long handle);
bool Quex_Play_SetDisplyBuf(int buffer_count);
bool Quex_Play_SetMaxJitterBufferSizeInMs(int buffer_size_in_ms);
int Quex_Play_GetMaxJitterBufferSizeInMs();
unsigned char* Quex_Play_LockAndGetBuffer(long handle, int* width, int* height);
void Quex_Play_ReleaseBuffer(long handle);
bool Quex_Play_GetTrackInfo(long handle, PlayTrackInfo* track_info);
bool Quex_Play_ResetTrackInfo(long handle);
bool Quex_Play_ResetAudioFormat(long handle);
}
