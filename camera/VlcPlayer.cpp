#include "camera/VlcPlayer.h"

#include <QCoreApplication>
#include <QDebug>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <vlc/vlc.h>

#include "camera/MediaTunables.h"
#include "platform/vlcview/VlcView.h"

namespace {

// The player events the handler is attached to, in attach order. An error is
// reported as the end of the file, so that nobody waits for an end that never
// comes.
const libvlc_event_e kEvents[] = {
    libvlc_MediaPlayerPositionChanged, libvlc_MediaPlayerTimeChanged, libvlc_MediaPlayerPlaying,
    libvlc_MediaPlayerStopped,         libvlc_MediaPlayerEndReached,  libvlc_MediaPlayerEncounteredError,
};

// The program's one library instance. Making an instance loads the library's
// plugins and the libraries they use, and releasing the last one unloads them
// again; some of those keep what they set up at load for good (the sound
// library the system's configuration it read, some 170 KB each time), so an
// instance per player left that behind with every opening of the event
// dialog. Made on the first player's start and kept, with a reference of the
// program's own, until the application object goes; each player holds a
// reference of its own, so one that outlives the application still has it.
// The program's reference is never destroyed: without an application object
// the instance stays until the process ends, and the exit's clean-up makes
// no call into the library.
std::mutex g_instanceMutex;
std::shared_ptr<libvlc_instance_t>& g_instance = *new std::shared_ptr<libvlc_instance_t>;

void dropProgramInstance() {
  std::shared_ptr<libvlc_instance_t> gone;
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    gone.swap(g_instance);
  }
}  // released here, outside the lock, unless a player still holds it

std::shared_ptr<libvlc_instance_t> programInstance() {
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (g_instance) return g_instance;
  }
  std::shared_ptr<libvlc_instance_t> made(libvlc_new(0, nullptr), [](libvlc_instance_t* instance) {
    if (instance) libvlc_release(instance);
  });
  if (!made) return nullptr;
  std::shared_ptr<libvlc_instance_t> kept;
  bool first = false;
  {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance) {
      g_instance = made;
      first = true;
    }
    kept = g_instance;  // another player's start may have made one meanwhile
  }
  if (first && QCoreApplication::instance()) qAddPostRoutine(&dropProgramInstance);
  return kept;
}

}  // namespace

// One file's pictures, decoded into one buffer on the library's video thread
// and handed out as a copy when shown. Lives until the file's player is
// released, which ends that thread first.
struct VlcPlayer::Frames {
  VlcPlayer* owner = nullptr;
  libvlc_media_player_t* player = nullptr;  // the file's, set before it plays
  unsigned width = 0;
  unsigned height = 0;
  std::vector<uchar> pixels;

  static unsigned format(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                         unsigned* lines) {
    auto* self = static_cast<Frames*>(*opaque);
    // The size the file declares for its picture: the library may offer a
    // picture with padding rows of its decoder's below it.
    if (libvlc_media_t* media = libvlc_media_player_get_media(self->player)) {
      libvlc_media_track_t** tracks = nullptr;
      const unsigned n = libvlc_media_tracks_get(media, &tracks);
      for (unsigned i = 0; i < n; ++i) {
        const libvlc_media_track_t* t = tracks[i];
        if (t->i_type == libvlc_track_video && t->video->i_width > 0 && t->video->i_height > 0) {
          *width = t->video->i_width;
          *height = t->video->i_height;
          break;
        }
      }
      libvlc_media_tracks_release(tracks, n);
      libvlc_media_release(media);
    }
    if (*width == 0 || *height == 0 || *width > mediatunables::kPlayerMaxSide || *height > mediatunables::kPlayerMaxSide) return 0;
    std::memcpy(chroma, "RV32", 4);
    self->width = *width;
    self->height = *height;
    pitches[0] = *width * 4;
    lines[0] = *height;
    self->pixels.assign(static_cast<size_t>(*width) * *height * 4, 0);
    return 1;
  }
  static void cleanup(void* opaque) {
    auto* self = static_cast<Frames*>(opaque);
    std::vector<uchar>().swap(self->pixels);
  }
  static void* lock(void* opaque, void** planes) {
    planes[0] = static_cast<Frames*>(opaque)->pixels.data();
    return nullptr;
  }
  static void display(void* opaque, void*) {
    auto* self = static_cast<Frames*>(opaque);
    const QImage shown(self->pixels.data(), static_cast<int>(self->width), static_cast<int>(self->height),
                       static_cast<int>(self->width * 4), QImage::Format_RGB32);
    Q_EMIT self->owner->videoCallBack(shown.copy());
  }
};

VlcPlayer::VlcPlayer(QObject* parent) : QObject(parent) { instance_ = programInstance(); }

VlcPlayer::~VlcPlayer() {
  // An owner that did not stop or release the player: libvlc's event thread
  // must not reach this object once it is gone.
  if (player_ || instance_) {
    release();
  }
}

void VlcPlayer::detachEvents() {
  if (!events_) {
    return;
  }
  // Detaching waits for a handler that is running on libvlc's event thread.
  for (libvlc_event_e e : kEvents) {
    libvlc_event_detach(events_, e, &VlcPlayer::onEvent, this);
  }
  events_ = nullptr;
}

void VlcPlayer::closePlayer(bool pauseFirst) {
  if (!player_) {
    return;
  }
  detachEvents();
  if (pauseFirst && libvlc_media_player_get_state(player_) != libvlc_Ended) {
    libvlc_media_player_pause(player_);
    libvlc_media_player_stop(player_);
  }
  libvlc_media_player_release(player_);
  player_ = nullptr;
  delete frames_;
  frames_ = nullptr;
}

int VlcPlayer::play(QString path, void* view) { return open(path, view, false); }

int VlcPlayer::playFrames(QString path) { return open(path, nullptr, true); }

int VlcPlayer::open(const QString& path, void* view, bool frames) {
  closePlayer(true);
  if (!instance_) {
    return -1;
  }
  const QByteArray utf8 = path.toUtf8();
  media_ = libvlc_media_new_path(instance_.get(), utf8.constData());
  if (media_) {
    player_ = libvlc_media_player_new_from_media(media_);
  }
  if (media_ && player_) {
    libvlc_media_release(media_);
    media_ = nullptr;
    events_ = libvlc_media_player_event_manager(player_);
    for (libvlc_event_e e : kEvents) {
      libvlc_event_attach(events_, e, &VlcPlayer::onEvent, this);
    }
    if (frames) {
      frames_ = new Frames;
      frames_->owner = this;
      frames_->player = player_;
      libvlc_video_set_format_callbacks(player_, &Frames::format, &Frames::cleanup);
      libvlc_video_set_callbacks(player_, &Frames::lock, nullptr, &Frames::display, frames_);
    } else if (view) {
      qivVlcSetView(player_, view);
    }
    return libvlc_media_player_play(player_);
  }
  if (media_) {
    libvlc_media_release(media_);
    media_ = nullptr;
  }
  qWarning("libvlc_media_new_path FAILED %s", utf8.constData());
  return -1;
}

void VlcPlayer::onEvent(const libvlc_event_t* event, void* user) {
  auto* self = static_cast<VlcPlayer*>(user);
  switch (event->type) {
    case libvlc_MediaPlayerTimeChanged:
      Q_EMIT self->playerTimeChanged(static_cast<int>(event->u.media_player_time_changed.new_time));
      break;
    case libvlc_MediaPlayerEndReached:
    case libvlc_MediaPlayerEncounteredError:
      Q_EMIT self->playerEnded();
      break;
    case libvlc_MediaPlayerPlaying: {
      // The event's own player: the owner's thread may be replacing player_.
      auto* player = static_cast<libvlc_media_player_t*>(event->p_obj);
      Q_EMIT self->playerTotalTime(player ? static_cast<int>(libvlc_media_player_get_length(player)) : 0);
      break;
    }
    default:
      break;
  }
}

int VlcPlayer::play() { return player_ ? libvlc_media_player_play(player_) : -1; }

void VlcPlayer::pause() {
  if (player_) libvlc_media_player_pause(player_);
}

void VlcPlayer::stop() { closePlayer(true); }

int VlcPlayer::getPlayState() { return player_ ? static_cast<int>(libvlc_media_player_get_state(player_)) : -1; }

void VlcPlayer::setVolume(int volume) {
  if (player_ && volume >= 0 && volume <= 100) {
    libvlc_audio_set_volume(player_, volume);
  }
}

int VlcPlayer::getVolume() { return player_ ? libvlc_audio_get_volume(player_) : -1; }

void VlcPlayer::seekTo(float position) {
  if (player_) libvlc_media_player_set_position(player_, position);
}

bool VlcPlayer::isOpen() { return player_ != nullptr; }

bool VlcPlayer::isPause() {
  if (!player_) return false;
  const libvlc_state_t s = libvlc_media_player_get_state(player_);
  return s == libvlc_Paused || s == libvlc_Stopped;
}

bool VlcPlayer::isPlaying() { return player_ && libvlc_media_player_is_playing(player_) != 0; }

int VlcPlayer::getCurPos() {
  return player_ ? static_cast<int>(libvlc_media_player_get_position(player_) * 100) : 0;
}

long long VlcPlayer::getTime() { return player_ ? libvlc_media_player_get_length(player_) : 0; }

void VlcPlayer::setPlayTime(long long msec) {
  if (player_) libvlc_media_player_set_time(player_, msec);
}

bool VlcPlayer::setTrack(int track) { return player_ && libvlc_audio_set_track(player_, track) == 0; }

QSize VlcPlayer::getSize() {
  if (!player_) return QSize(600, 450);
  unsigned w = 0;
  unsigned h = 0;
  libvlc_video_get_size(player_, 0, &w, &h);
  return QSize(static_cast<int>(w), static_cast<int>(h));
}

int VlcPlayer::snapshot(const std::string& path) {
  if (!player_) return -1;
  const QSize size = getSize();
  return libvlc_video_take_snapshot(player_, 0, path.c_str(), static_cast<unsigned>(size.width()),
                                    static_cast<unsigned>(size.height()));
}

void VlcPlayer::updatePicture(const QImage& image) { Q_EMIT videoCallBack(image.copy()); }

void VlcPlayer::release() {
  if (player_) {
    detachEvents();
    libvlc_media_player_stop(player_);
    libvlc_media_player_release(player_);
    player_ = nullptr;
    delete frames_;
    frames_ = nullptr;
  }
  instance_.reset();
}
