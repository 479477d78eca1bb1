// MP4 writer: stored H.264/H.265 video (length-prefixed samples with an
// avcC/hvcC record) and AAC audio (raw AAC as it is, PCM encoded at 64 kbit/s).
#pragma once

#include <cstdint>

#include "QuellixPlaysdk/decode/IDecode.h"

struct FFMPEGINFO;

FFMPEGINFO* fmtOut_init(const char* filename);
int fmtOut_add_video_sps(FFMPEGINFO* info, const unsigned char* prefix, int len, const FragmentationHeader& header);
// codecID 2 = H.265, else H.264. -1 when the stream cannot be made.
int fmtOut_open_video_stream(FFMPEGINFO* info, int width, int height, int rate, int codecID);
int fmtOut_open_audio_stream(FFMPEGINFO* info, int bitsPerSample, int samplesPerSecond, int channels, int codecID);
int fmtOut_write_header(FFMPEGINFO* info);
// time: recording clock in ms; data: one length-prefixed sample.
int fmtOut_add_video_frame(FFMPEGINFO* info, int64_t time, const unsigned char* data, int size, bool isKeyframe);
// Audio shares the video's origin: time 0 of the file is the first video
// sample's time. Audio from before it, or before any video, is left out.
int fmtOut_add_aac_frame(FFMPEGINFO* info, int64_t time, const unsigned char* data, int size);
// time: the source time stamp (ms) of the PCM's first sample; it places the
// first PCM of the file, later PCM follows on sample by sample.
int fmtOut_add_pcm_frame(FFMPEGINFO* info, int64_t time, const unsigned char* data, int size);
// Drains the AAC encoder, then writes the trailer: FFmpeg's result.
int fmtOut_write_trailer(FFMPEGINFO* info);
void fmtOut_clean(FFMPEGINFO* info);
