/*
 * Separates one callback's traffic into format announcements, stored by stream handle, and sound
 * data, which reaches the output only for the handle currently chosen for sound. An announcement
 * must therefore arrive before its stream's data. Announcements are stored for unselected streams
 * too, so switching to one needs no new announcement.
 */
#include "shell/PcmRouter.h"

#include <QDebug>
#include <QtEndian>

#include "camera/AudioPlay.h"
#include "camera/QivoraClientDriver.h"
#include "shell/ShellTunables.h"

namespace {
constexpr long kFormatAnnouncement = 2;
constexpr int kAnnouncementBytes = 16;
}  // namespace

PcmRouter::PcmRouter(std::unique_ptr<AudioPlay> output) : output_(std::move(output)) {}

PcmRouter::~PcmRouter() { releaseOutput(); }

bool PcmRouter::handle(long handle, long type, const unsigned char* data, int length) {
  if (type == kFormatAnnouncement) {
    // A short announcement carries no format: reading 16 bytes would read
    // past the SDK's buffer.
    if (!data || length < kAnnouncementBytes) return true;
    const qint32 bits = qFromLittleEndian<qint32>(data);
    const qint32 rate = qFromLittleEndian<qint32>(data + 4);
    const qint32 channels = qFromLittleEndian<qint32>(data + 8);
    qDebug("audio header, bit_per_sec=%d, sample_per_sec=%d", bits, rate);
    std::lock_guard<std::mutex> lock(mutex_);
    // The order differs from the wire: bytes 0-3 hold bits, 4-7 the rate and 8-11 channels, while
    // the struct takes channels first.
    formats_[handle] = _AudioFormatInfo{channels, bits, rate};
    while (formats_.size() > static_cast<size_t>(shell_tunables::kMaxAnnouncedFormats)) formats_.erase(formats_.begin());
    return true;
  }
  // Checked ahead of the lock, so data of unselected streams never waits for a frame being played.
  if (handle != cur_sound_handle_.load()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!output_) return true;
  // Each stream plays in the format it announced itself; a stream that
  // announced none cannot be played correctly.
  const auto it = formats_.find(handle);
  if (it == formats_.end()) return true;
  _AudioFormatInfo format = it->second;
  return output_->SendAudioFrame(handle, reinterpret_cast<char*>(const_cast<unsigned char*>(data)), length, &format);
}

void PcmRouter::releaseOutput() {
  // Waits for a frame in progress, so the output isn't deleted under it.
  std::lock_guard<std::mutex> lock(mutex_);
  output_.reset();
}

bool PcmRouter::formatOf(long handle, _AudioFormatInfo& format) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = formats_.find(handle);
  if (it == formats_.end()) return false;
  format = it->second;
  return true;
}
