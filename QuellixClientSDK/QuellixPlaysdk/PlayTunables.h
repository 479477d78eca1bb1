// Tunables of the playback engine, one reason each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxplay {

constexpr int kBlockSize = 1024;              // frame storage block: small enough to pool, large enough to copy fast
constexpr int64_t kSharedSpareBytes = 32 << 20;  // spare frame blocks kept for all handles at most: a recorded
                                              // playback queue at 16x (50 to 150 large key frames) fits, so the next
                                              // handle or the queue's next filling allocates nothing; above it the
                                              // blocks are freed
constexpr int kMinFrameQueue = 30;            // smallest frame-queue limit: a talk handle needs about one second
constexpr int kFileFrameQueue = 400;          // recorded playback queues deep: the source sends faster than real time
constexpr int kLiveFrameQueue = 150;          // live queue: six seconds at 25 fps bounds memory and delay
constexpr int kDefaultMinDelayMs = 200;       // smallest live jitter delay: covers ordinary network jitter
constexpr int kDefaultMaxDelayMs = 1000;      // largest live jitter delay by default: one second of latency at most
constexpr int kMaxFrameBytes = 8 * 1024 * 1024;  // a single encoded frame above this is corrupt input
constexpr int kPcmChunks = 250;               // PCM pool: several seconds of audio at any format
constexpr int kPcmChunkSize = 8192;           // PCM chunk: one decoded G.711 frame of up to 4095 bytes fits
constexpr int kAudioMaxFrameBytes = 4096;     // encoded audio frame limit: larger frames are not audio frames
constexpr int kAudioIdleMs = 15;              // a refused PCM is offered again after this: below one 20 ms audio frame
constexpr int kMaxTimedWaitMs = 100;          // longest timed wait of the output threads: a step of the clock that
                                              // wakes nobody (a settable test clock) is noticed within it
constexpr int kPauseResendMs = 40;            // a paused handle re-sends its picture at 25 per second
constexpr int kDryMs = 300;                   // nothing rendered this long with empty queues = ran dry
constexpr int kRealplayDryNoticeMs = 10000;   // live dry-spell notices at most this often
constexpr int kBufferingEndFrames = 21;       // recorded playback resumes once this many frames are queued
constexpr int kLineBreakMs = 5000;            // a time-stamp jump this large is a discontinuity
constexpr int kLineBreakFastMs = 40000;       // ... from 4x on, where frames are sparse key frames
constexpr int64_t kRecordAudioAheadMs = 60000;  // sound arrives ahead of its pictures by the frame queue's depth
                                              // (a recorded-playback queue of 400 frames: 40 s at 10 fps); it
                                              // waits for them to be decoded, sound further ahead is out of line
constexpr size_t kRecordAudioHeldBytes = 8 << 20;  // sound waiting for its pictures at most: 40 s of 48 kHz
                                              // stereo PCM; above it the oldest is given up
constexpr int kJitterSamples = 200;           // arrival samples averaged for the jitter estimate
constexpr int kDecoderRetryMs = 15;          // a decoder that refused a packet until its output is taken gets it
                                              // again after this: its worker threads finish a picture within it
constexpr int kIdleDecoders = 4;             // open decoders kept from closed handles: a reopened view or a seek
                                              // starts decoding at once; each keeps its picture pool, hence few
constexpr int kIdleDecoderMs = 60000;         // a kept decoder unused this long is closed at the next handover
constexpr int kMaxSavedPictures = 5;          // pictures that one decode call may leave waiting
constexpr int kDecErrorNoticeMs = 8000;       // decode errors must last this long before the event
constexpr int kBitrateEntries = 200;          // receive statistics: eight seconds at 25 fps

}  // namespace qxplay
