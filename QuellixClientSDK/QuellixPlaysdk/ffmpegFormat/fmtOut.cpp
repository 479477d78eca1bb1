#include "QuellixPlaysdk/ffmpegFormat/fmtOut.h"

#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "QuellixPlaysdk/decode/NalUtil.h"
#include "common/ZanLog.h"

struct OutputStream {
  AVStream* st = nullptr;
  AVCodecContext* enc = nullptr;
  int64_t next_pts = 0;
  int samples_count = 0;
  AVFrame* frame = nullptr;
  AVFrame* tmp_frame = nullptr;
  SwrContext* swr_ctx = nullptr;
  int channels = 1;
};

struct FFMPEGINFO {
  const AVOutputFormat* fmt = nullptr;
  AVFormatContext* oc = nullptr;
  AVStream* video_st = nullptr;
  uint64_t video_framenum = 0;
  uint64_t audio_framenum = 0;
  std::vector<unsigned char> sps_buf;
  FragmentationHeader fragment_header;
  std::vector<unsigned char> audio_buf;  // PCM waiting to fill an encoder frame
  OutputStream audio_stream;
  int64_t first_video_time = -1;
  int64_t first_audio_time = -1;
  int64_t last_aac_time = 0;
  int64_t last_pts = 0;
  int64_t last_video_dts = INT64_MIN;
  int64_t last_video_duration = 0;  // one 25 fps frame until an interval is known
  bool header_written = false;
  int64_t pcm_start = -1;  // where the first recorded PCM sample lies, in samples from the origin
};

namespace {
void writePackets(FFMPEGINFO* info, AVCodecContext* enc, const AVFrame* frame) {
  OutputStream& os = info->audio_stream;
  if (avcodec_send_frame(enc, frame) < 0) return;
  AVPacket* pkt = av_packet_alloc();
  while (pkt && avcodec_receive_packet(enc, pkt) == 0) {
    av_packet_rescale_ts(pkt, enc->time_base, os.st->time_base);
    pkt->stream_index = os.st->index;
    if (av_interleaved_write_frame(info->oc, pkt) < 0) fprintf(stderr, "Error while writing audio frame\n");
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
}
}  // namespace

FFMPEGINFO* fmtOut_init(const char* filename) {
  if (!filename) return nullptr;
  auto* info = new FFMPEGINFO();
  if (avformat_alloc_output_context2(&info->oc, nullptr, nullptr, filename) < 0 || !info->oc) {
    ZanLog(LS_ERROR, ZAN_TAG_PLAYSDK, "avformat_alloc_output_context2 error, filename=%s", filename);
    delete info;
    return nullptr;
  }
  info->fmt = info->oc->oformat;
  av_dump_format(info->oc, 0, filename, 1);
  if (!(info->fmt->flags & AVFMT_NOFILE)) {
    int ret = avio_open(&info->oc->pb, filename, AVIO_FLAG_WRITE);
    if (ret < 0) {
      ZanLog(LS_ERROR, ZAN_TAG_PLAYSDK, "Could not open '%s': %d\n", filename, ret);
      avformat_free_context(info->oc);
      delete info;
      return nullptr;
    }
  }
  return info;
}

int fmtOut_add_video_sps(FFMPEGINFO* info, const unsigned char* prefix, int len, const FragmentationHeader& header) {
  if (!info || !prefix || len < 1) return -1;
  info->sps_buf.assign(prefix, prefix + len);
  info->fragment_header = header;
  return 0;
}

int fmtOut_open_video_stream(FFMPEGINFO* info, int width, int height, int rate, int codecID) {
  if (!info || rate < 1) return -1;
  const AVCodecID id = codecID == 2 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264;
  AVStream* st = avformat_new_stream(info->oc, nullptr);
  if (!st) {
    ZanLog(LS_ERROR, ZAN_TAG_PLAYSDK, "Could not alloc stream\n");
    return -1;
  }
  st->id = static_cast<int>(info->oc->nb_streams) - 1;
  AVCodecParameters* par = st->codecpar;
  par->codec_id = id;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->bit_rate = 10000000 / rate;
  par->width = width;
  par->height = height;
  st->time_base = AVRational{1, 90000};
  std::vector<unsigned char> rec;
  int r = id == AV_CODEC_ID_HEVC
              ? qxnal::BuildHvcC(info->sps_buf.data(), (int)info->sps_buf.size(), info->fragment_header, rec)
              : qxnal::BuildAvcC(info->sps_buf.data(), (int)info->sps_buf.size(), info->fragment_header, rec);
  if (id == AV_CODEC_ID_HEVC) par->codec_tag = MKTAG('h', 'v', 'c', '1');
  if (r == 0 && !rec.empty()) {
    par->extradata = static_cast<uint8_t*>(av_mallocz(rec.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata) {
      memcpy(par->extradata, rec.data(), rec.size());
      par->extradata_size = static_cast<int>(rec.size());
    }
  }
  info->video_st = st;
  return 0;
}

namespace {
// Frees a half-made audio encoder: the recording goes on without audio.
int dropAudio(OutputStream& os) {
  avcodec_free_context(&os.enc);
  av_frame_free(&os.frame);
  av_frame_free(&os.tmp_frame);
  swr_free(&os.swr_ctx);
  return -1;
}
}  // namespace

int fmtOut_open_audio_stream(FFMPEGINFO* info, int /*bitsPerSample*/, int samplesPerSecond, int channels,
                             int /*codecID*/) {
  if (!info) return -1;
  OutputStream& os = info->audio_stream;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) {
    fprintf(stderr, "Could not find encoder for '%s'\n", avcodec_get_name(AV_CODEC_ID_AAC));
    return -1;
  }
  // The encoder, the frames and the resampler are made before the stream is
  // added, so that a format the encoder refuses leaves no empty track behind
  // (a track without parameters makes the muxer refuse the whole header).
  os.enc = avcodec_alloc_context3(codec);
  if (!os.enc) {
    fprintf(stderr, "Could not alloc an encoding context\n");
    return -1;
  }
  if (samplesPerSecond < 1) samplesPerSecond = 8000;
  if (channels < 1 || channels > 8) channels = 1;
  os.channels = channels;
  os.enc->sample_fmt = (codec->sample_fmts && codec->sample_fmts[0] != AV_SAMPLE_FMT_NONE) ? codec->sample_fmts[0]
                                                                                          : AV_SAMPLE_FMT_FLTP;
  os.enc->bit_rate = 64000;
  os.enc->sample_rate = samplesPerSecond;
  av_channel_layout_default(&os.enc->ch_layout, channels);
  os.enc->time_base = AVRational{1, samplesPerSecond};
  if (info->oc->oformat->flags & AVFMT_GLOBALHEADER) os.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(os.enc, codec, nullptr) < 0) {
    fprintf(stderr, "Could not open audio codec\n");
    return dropAudio(os);
  }
  const int nb = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? 10000 : os.enc->frame_size;
  os.frame = av_frame_alloc();
  os.tmp_frame = av_frame_alloc();
  if (!os.frame || !os.tmp_frame) return dropAudio(os);
  os.frame->format = os.enc->sample_fmt;
  av_channel_layout_copy(&os.frame->ch_layout, &os.enc->ch_layout);
  os.frame->sample_rate = samplesPerSecond;
  os.frame->nb_samples = nb;
  os.tmp_frame->format = AV_SAMPLE_FMT_S16;
  av_channel_layout_copy(&os.tmp_frame->ch_layout, &os.enc->ch_layout);
  os.tmp_frame->sample_rate = samplesPerSecond;
  os.tmp_frame->nb_samples = nb;
  if (av_frame_get_buffer(os.frame, 0) < 0 || av_frame_get_buffer(os.tmp_frame, 0) < 0) return dropAudio(os);
  if (swr_alloc_set_opts2(&os.swr_ctx, &os.enc->ch_layout, os.enc->sample_fmt, samplesPerSecond, &os.enc->ch_layout,
                          AV_SAMPLE_FMT_S16, samplesPerSecond, 0, nullptr) < 0 ||
      !os.swr_ctx) {
    fprintf(stderr, "Could not allocate resampler context\n");
    return dropAudio(os);
  }
  if (swr_init(os.swr_ctx) < 0) {
    fprintf(stderr, "Failed to initialize the resampling context\n");
    return dropAudio(os);
  }
  os.st = avformat_new_stream(info->oc, nullptr);
  if (!os.st) {
    fprintf(stderr, "Could not allocate stream\n");
    return dropAudio(os);
  }
  os.st->id = static_cast<int>(info->oc->nb_streams) - 1;
  os.st->time_base = AVRational{1, samplesPerSecond};
  if (avcodec_parameters_from_context(os.st->codecpar, os.enc) < 0) {
    // Out of memory only; the header then fails and the recording is dropped.
    fprintf(stderr, "Could not copy the stream parameters\n");
    os.st = nullptr;
    return dropAudio(os);
  }
  return 0;
}

int fmtOut_write_header(FFMPEGINFO* info) {
  if (!info) return -1;
  int r = avformat_write_header(info->oc, nullptr);
  if (r >= 0) info->header_written = true;
  return r;
}

int fmtOut_add_video_frame(FFMPEGINFO* info, int64_t time, const unsigned char* data, int size, bool isKeyframe) {
  if (!info || !info->video_st || !info->header_written || !data || size < 1) return -1;
  if (info->first_video_time < 0) {
    info->first_video_time = time;
    info->last_video_duration = av_rescale_q(40, AVRational{1, 1000}, info->video_st->time_base);
  }
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return -1;
  if (av_new_packet(pkt, size) < 0) {
    av_packet_free(&pkt);
    return -1;
  }
  memcpy(pkt->data, data, size);
  int64_t ts = av_rescale_q(time - info->first_video_time, AVRational{1, 1000}, info->video_st->time_base);
  // The muxer needs strictly increasing decode times.
  if (info->last_video_dts != INT64_MIN && ts <= info->last_video_dts) ts = info->last_video_dts + 1;
  // Each sample lasts as long as the previous interval (one 25 fps frame at
  // first), so the muxer's edit list keeps the last sample.
  int64_t duration = info->last_video_dts != INT64_MIN ? ts - info->last_video_dts : 0;
  if (duration < 2) duration = info->last_video_duration;
  info->last_video_duration = duration;
  info->last_video_dts = ts;
  pkt->pts = pkt->dts = ts;
  pkt->duration = duration;
  pkt->stream_index = info->video_st->index;
  if (isKeyframe) pkt->flags |= AV_PKT_FLAG_KEY;
  int r = av_interleaved_write_frame(info->oc, pkt);
  if (r < 0) fprintf(stderr, "Error while writing video frame\n");
  av_packet_free(&pkt);
  info->video_framenum++;
  return r < 0 ? r : 0;
}

int fmtOut_add_aac_frame(FFMPEGINFO* info, int64_t time, const unsigned char* data, int size) {
  if (!info) return -1;
  OutputStream& os = info->audio_stream;
  if (!os.st || !info->header_written || !data || size < 1) return -1;
  if (info->first_video_time < 0 || time < info->first_video_time) return 0;  // before the origin
  if (info->first_audio_time < 0) info->first_audio_time = time;
  int64_t pts = av_rescale(time - info->first_video_time, os.st->time_base.den, 1000LL * os.st->time_base.num);
  if (pts <= info->last_pts && info->last_pts != 0) pts = info->last_pts + 1;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt || av_new_packet(pkt, size) < 0) {
    av_packet_free(&pkt);
    return -1;
  }
  memcpy(pkt->data, data, size);
  pkt->pts = pkt->dts = pts;
  pkt->pos = -1;
  pkt->flags |= AV_PKT_FLAG_KEY;
  pkt->stream_index = os.st->index;
  int r = av_interleaved_write_frame(info->oc, pkt);
  if (r < 0) fprintf(stderr, "Error while writing audio frame\n");
  av_packet_free(&pkt);
  info->last_pts = pts;
  info->last_aac_time = pts;
  info->audio_framenum++;
  return 0;
}

int fmtOut_add_pcm_frame(FFMPEGINFO* info, int64_t time, const unsigned char* data, int size) {
  if (!info || !data || size < 1) return -1;
  info->audio_framenum++;
  OutputStream& os = info->audio_stream;
  if (info->pcm_start < 0) {
    // The first PCM of the file: placed at its own time after the origin.
    if (info->first_video_time < 0 || !os.enc) return 0;
    const int64_t start = av_rescale(time - info->first_video_time, os.enc->sample_rate, 1000);
    if (start < 0) {
      // Begins before the origin: its leading samples are left out.
      const int64_t skip = -start * os.channels * 2;
      if (skip >= size) return 0;
      data += skip;
      size -= static_cast<int>(skip);
      info->pcm_start = 0;
    } else {
      info->pcm_start = start;
    }
  }
  info->audio_buf.insert(info->audio_buf.end(), data, data + size);
  if (!os.enc || !os.frame || !os.tmp_frame || !os.swr_ctx || !info->header_written) {
    // Without an encoder the PCM is collected but bounded to one second.
    const size_t cap = static_cast<size_t>(2) * os.channels * 48000;
    if (info->audio_buf.size() > cap) info->audio_buf.erase(info->audio_buf.begin(), info->audio_buf.end() - cap);
    return 0;
  }
  const int samples = os.tmp_frame->nb_samples;
  const size_t frame_bytes = static_cast<size_t>(samples) * os.channels * 2;
  size_t used = 0;
  // Every full encoder frame collected so far is encoded.
  while (info->audio_buf.size() - used >= frame_bytes) {
    if (av_frame_make_writable(os.tmp_frame) < 0 || av_frame_make_writable(os.frame) < 0) break;
    memcpy(os.tmp_frame->data[0], info->audio_buf.data() + used, frame_bytes);
    used += frame_bytes;
    os.tmp_frame->pts = os.next_pts;
    os.next_pts += samples;
    int got = swr_convert(os.swr_ctx, os.frame->data, os.frame->nb_samples,
                          const_cast<const uint8_t**>(os.tmp_frame->data), samples);
    if (got < 0) {
      fprintf(stderr, "Error while converting\n");
      continue;
    }
    os.frame->pts = av_rescale_q(info->pcm_start + os.samples_count, AVRational{1, os.enc->sample_rate},
                                 os.enc->time_base);
    os.samples_count += got;
    writePackets(info, os.enc, os.frame);
  }
  info->audio_buf.erase(info->audio_buf.begin(), info->audio_buf.begin() + used);
  return 0;
}

int fmtOut_write_trailer(FFMPEGINFO* info) {
  if (!info || !info->header_written) return -1;
  if (info->audio_stream.enc && info->audio_stream.st) writePackets(info, info->audio_stream.enc, nullptr);
  return av_write_trailer(info->oc);
}

void fmtOut_clean(FFMPEGINFO* info) {
  if (!info) return;
  OutputStream& os = info->audio_stream;
  avcodec_free_context(&os.enc);
  av_frame_free(&os.frame);
  av_frame_free(&os.tmp_frame);
  swr_free(&os.swr_ctx);
  if (info->oc) {
    if (info->fmt && !(info->fmt->flags & AVFMT_NOFILE)) avio_closep(&info->oc->pb);
    avformat_free_context(info->oc);
  }
  delete info;
}
