/*
 * Runs peer connections across several threads. The signalling side creates and closes them, one
 * network thread owns the sessions and their sockets, and each connection has a release thread
 * that hands frames to the sink. Received media is decrypted, assembled and queued in PcShared,
 * where the release thread picks it up; images to send are packetised under send_mu and then
 * posted to the network thread. Work for a session travels as a task that looks it up by id, so a
 * task that runs after the session was removed does nothing. Close shuts these paths down in a
 * fixed order.
 */
#include "PeerConnection.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "RtcLog.h"
#include "RtcTunables.h"
#include "HeldLocks.h"

namespace qrtc {
namespace {

int64_t NowMs() { return MonoNowMs(); }

}  // namespace

// Splits at the last colon, so the host part may itself contain colons: "stun:host:3478" gives
// "host" and 3478. A missing port or an empty host is refused before anything is written to out.
bool ParseIceServer(const std::string& uri, SocketAddress* out) {
  if (uri.compare(0, 5, "stun:") != 0) return false;
  const std::string rest = uri.substr(5);
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string port = rest.substr(colon + 1);
  // At most five characters, all digits, so std::stoi can neither throw nor overflow on the next
  // line.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  return SocketAddress::FromText(rest.substr(0, colon), std::stoi(port), out);
}

// The number starts at index 11, so an id of 12 characters ending in 7 gives 7. Text there that
// does not start with a number gives 0, because atoi reports no error.
int ChannelOfTrack(const std::string& track_id) {
  if (track_id.size() <= 11) return -1;
  return atoi(track_id.c_str() + 11);
}

// State shared by the signalling side, the network thread and the release
// thread of one connection.
struct PcShared : std::enable_shared_from_this<PcShared> {
  TaskPoster post;
  PeerConnectionObserver* observer = nullptr;  // signalling thread only
  // Cleared by Close. Tasks already posted to the signalling thread test it when they run, which
  // is how late events are kept from a closed connection.
  bool alive = true;                           // signalling thread only

  qhost::Counted<std::mutex> queue_mu;
  qhost::CheckedCondition queue_cv;
  // Filled on the network thread and emptied on the release thread, both under queue_mu, which
  // also guards stop.
  std::deque<EncodedImage> frames;
  bool stop = false;
  bool overflow = false;

  // The sink is called without sink_mu held, so it may take its own locks
  // (a caller that holds one of them may set the sink at the same time);
  // delivering marks a call under way, so a replaced sink is never called
  // after AddOrUpdateSink returns.
  qhost::Counted<std::mutex> sink_mu;
  qhost::CheckedCondition sink_cv;
  EncodedFrameSink* sink = nullptr;
  bool delivering = false;
  std::thread::id release_id;  // under sink_mu
  // Written on the signalling thread when an answer arrives and read by the release thread for
  // each frame, hence atomic. It is -1 until then.
  std::atomic<int> channel{-1};
  std::thread release;
  std::atomic<int> texts_pending{0};  // received texts posted, not yet run

  // The send side: images come in on any thread, retransmission requests on
  // the network thread; packets are built under send_mu and leave on the
  // network thread once it is released.
  qhost::Counted<std::mutex> send_mu;
  std::vector<std::vector<uint8_t>> outgoing;    // under send_mu
  bool send_closed = false;                      // under send_mu
  std::unique_ptr<RTPSender> rtp_sender;         // under send_mu
  // Holds a raw pointer to rtp_sender, so it is declared after it and destroyed before it.
  std::unique_ptr<VideoSendStream> send_stream;  // under send_mu

  // Sends again the kept packets that a compound RTCP packet asks for.
  std::vector<std::vector<uint8_t>> Retransmissions(const uint8_t* data, size_t len) {
    std::vector<std::vector<uint8_t>> packets;
    std::lock_guard<qhost::Counted<std::mutex>> l(send_mu);
    if (send_closed || !rtp_sender || !rtp_sender->StorePackets()) return packets;
    // The sender's callback appends to outgoing without locking, so the sender may only be driven
    // with send_mu held.
    rtp_sender->OnReceivedNack(ParseRtcpNacks(data, len, rtp_sender->ssrc()));
    // Takes the packets out and leaves outgoing empty for the next user of send_mu; the caller
    // sends them after the lock is gone.
    packets.swap(outgoing);
    return packets;
  }

  // Runs fn on the signalling thread while the connection is open.
  void Signal(std::function<void(PeerConnectionObserver*)> fn) {
    // The task owns a reference, so the shared state outlives the connection object if the task
    // runs late. Whether to call the observer is decided when the task runs, not when it is
    // posted.
    std::shared_ptr<PcShared> self = shared_from_this();
    post([self, fn] {
      if (self->alive && self->observer) fn(self->observer);
    });
  }
};

// One connection's part on the network thread.
class NetSession : public IceAgentListener {
 public:
  explicit NetSession(std::shared_ptr<PcShared> shared) : shared_(std::move(shared)) {}

  void OnLocalCandidate(const Candidate& c) override {
    shared_->Signal([c](PeerConnectionObserver* o) { o->OnIceCandidate("video", 0, c); });
  }
  void OnStateChange(IceState s) override {
    shared_->Signal([s](PeerConnectionObserver* o) { o->OnIceConnectionChange(s); });
  }
  void OnText(const std::string& text) override {
    // A peer sending texts faster than the signalling thread takes them
    // loses the surplus instead of growing its queue.
    if (shared_->texts_pending.load() >= static_cast<int>(kMaxPendingTexts)) {
      RTC_LOG(kWarning, "received text dropped, %d waiting", shared_->texts_pending.load());
      return;
    }
    // Counted before posting, and only on the network thread, so the check above cannot be
    // overtaken by another increment. The task takes the count back even when the connection has
    // closed meanwhile.
    shared_->texts_pending++;
    std::shared_ptr<PcShared> shared = shared_;
    shared_->post([shared, text] {
      shared->texts_pending--;
      if (shared->alive && shared->observer) shared->observer->OnStunMessage(text);
    });
  }
  void OnMedia(uint8_t* data, size_t len) override {
    // RTCP is sorted out first because it is never enciphered and must not reach the frame
    // assembler.
    if (IsRtcpPacket(data, len)) {
      // Resent as first sent: the cipher gives a kept packet the same bytes.
      for (auto& p : shared_->Retransmissions(data, len)) SendMedia(p);
      return;
    }
    if (!first_logged_) {
      first_logged_ = true;
      RTC_LOG(kInfo, "recv first packet, !!!!!!!");
    }
    // Must come before the header is parsed: the enciphered range can include the last byte, which
    // holds the padding count. The result is ignored because packets without the cipher's
    // extension profile arrive in the clear.
    cipher.Decrypt(data, len);
    RtpHeader h;
    if (!ParseRtpHeader(data, len, &h)) return;
    // Payload type 97 is the retransmission stream; its packets are not fed to the assembler.
    if (h.payload_type == kRtxPayloadType) return;
    std::vector<EncodedImage> out;
    // One packet can complete several frames, for instance when it fills a gap in front of frames
    // already held, so the result is a list.
    assembler.Insert(h, data + h.header_size, h.payload_size, &out);
    if (out.empty()) return;
    std::lock_guard<qhost::Counted<std::mutex>> l(shared_->queue_mu);
    for (auto& img : out) {
      if (shared_->frames.size() >= kMaxQueuedFrames) {
        RTC_LOG(kWarning, "receiver too slow, %zu frames dropped", shared_->frames.size());
        // With 120 frames waiting, the whole queue goes, together with the rest of this batch.
        // Later frames may depend on the lost ones, so the assembler is flushed too and delivers
        // nothing until a key frame.
        shared_->frames.clear();
        assembler.Flush();
        break;
      }
      shared_->frames.push_back(std::move(img));
    }
    shared_->queue_cv.notify_one();
  }

  // Sent packets: marked ones enciphered with our own ICE password.
  void SendMedia(std::vector<uint8_t>& packet) {
    // Enciphers in place, so the caller's buffer holds the sent bytes afterwards. Packets the
    // cipher does not apply to go out unchanged.
    send_cipher.Encrypt(packet.data(), packet.size());
    agent->SendMedia(packet);
  }

  static constexpr uint8_t kRtxPayloadType = 97;
  std::unique_ptr<IceAgent> agent;
  PacketCipher cipher;
  PacketCipher send_cipher;
  FrameAssembler assembler;

 private:
  std::shared_ptr<PcShared> shared_;
  bool first_logged_ = false;
};

// Event loop that owns the sessions. Other threads reach them only through Post, which returns at
// once, or Invoke, which waits for the task; the session map has no lock because it is touched on
// this thread, or by the destructor after the join.
class NetworkThread {
 public:
  NetworkThread() {
    // Created before the thread starts, since Run polls it from its first round. Non-blocking, so
    // neither a write nor a drain can stall.
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    thread_ = std::thread([this] { Run(); });
  }
  ~NetworkThread() {
    // Quitting is itself a task, so quit_ is written on the thread that reads it and tasks posted
    // earlier still run.
    Post([this] { quit_ = true; });
    qhost::MayBlock("join");
    if (thread_.joinable()) thread_.join();
    // The thread has been joined, so the sessions can be closed from here without a race.
    for (auto& kv : sessions_) kv.second->agent->Close();
    sessions_.clear();
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  void Post(Task t) {
    {
      std::lock_guard<qhost::Counted<std::mutex>> l(mu_);
      tasks_.push_back(std::move(t));
    }
    uint64_t one = 1;
    // Written after the task is queued and the lock released. The eventfd adds up its writes, so
    // several posts may cause a single wake-up that serves them all.
    if (write(wake_fd_, &one, sizeof one) < 0) {
      // The counter is full only when the thread is far behind; it wakes anyway.
    }
  }

  void Invoke(Task t) {
    // On the network thread itself, waiting would block the very loop that has to run the task, so
    // it runs in place.
    if (std::this_thread::get_id() == thread_.get_id()) {
      t();
      return;
    }
    std::promise<void> done;
    auto f = done.get_future();
    // Capturing by reference is sound because this frame stays until set_value has been called.
    // The loop must still be running, or the wait never ends.
    Post([&t, &done] {
      t();
      done.set_value();
    });
    qhost::MayBlock("wait for the network thread");
    f.wait();
  }

  // Network thread only.
  NetSession* Find(int id) {
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second.get();
  }
  void Add(int id, std::unique_ptr<NetSession> s) { sessions_[id] = std::move(s); }
  void Remove(int id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    // The agent is closed while its session, which is its listener, still exists; only then is the
    // session erased.
    it->second->agent->Close();
    sessions_.erase(it);
  }

 private:
  void Run() {
    pthread_setname_np(pthread_self(), "rtc_network");
    while (!quit_) {
      std::vector<pollfd> fds;
      std::vector<int> owners;
      fds.push_back({wake_fd_, POLLIN, 0});
      // Zero stands for the wake-up descriptor; connection ids start at 1. Entry i of owners
      // belongs to entry i of fds.
      owners.push_back(0);
      for (auto& kv : sessions_) {
        for (int fd : kv.second->agent->Fds()) {
          fds.push_back({fd, POLLIN, 0});
          owners.push_back(kv.first);
        }
      }
      // Sleeps until a socket is readable, a task is posted (eventfd) or the
      // earliest agent timer is due; an idle thread does not wake.
      int timeout = -1;
      const int64_t before = NowMs();
      for (auto& kv : sessions_) {
        // A negative time means that the agent has no timer pending.
        const int64_t due = kv.second->agent->NextTimer();
        if (due < 0) continue;
        const int64_t wait = std::max<int64_t>(0, due - before);
        // Keeps the shortest wait, capped at 1000 ms. A timer due in 2500 ms gives 1000; a second
        // one due in 30 ms lowers it to 30; an overdue one gives 0, so poll returns at once.
        if (timeout < 0 || wait < timeout) timeout = static_cast<int>(std::min<int64_t>(wait, kNetMaxWaitMs));
      }
      qhost::MayBlock("network wait");
      poll(fds.data(), fds.size(), timeout);
      const int64_t now = NowMs();
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLERR))) continue;
        // Looked up again by id rather than remembered as a pointer, so a session that has gone is
        // skipped.
        NetSession* s = Find(owners[i]);
        if (s) s->agent->OnReadable(fds[i].fd, now);
      }
      if (fds[0].revents & POLLIN) {
        uint64_t v;
        // Drained before the tasks are taken. A post queues first and writes second, so every
        // write consumed here has its task in the queue already; the reverse order could swallow
        // the wake-up of a task not yet taken.
        if (read(wake_fd_, &v, sizeof v) < 0) {
          // Nothing to drain.
        }
      }
      std::deque<Task> tasks;
      {
        std::lock_guard<qhost::Counted<std::mutex>> l(mu_);
        // Tasks run from a local list with mu_ released, so they may call Post themselves; what
        // they add runs in the next round.
        tasks.swap(tasks_);
      }
      for (auto& t : tasks) t();
      // Timers come after the tasks, so a session added or started in this round is already
      // served.
      for (auto& kv : sessions_) kv.second->agent->OnTimer(now);
    }
  }

  int wake_fd_ = -1;
  qhost::Counted<std::mutex> mu_;
  std::deque<Task> tasks_;
  std::map<int, std::unique_ptr<NetSession>> sessions_;
  bool quit_ = false;
  std::thread thread_;
};

std::shared_ptr<PeerConnectionFactory> PeerConnectionFactory::Create(TaskPoster post_to_signalling) {
  std::shared_ptr<PeerConnectionFactory> f(new PeerConnectionFactory());
  f->post_ = std::move(post_to_signalling);
  f->net_ = std::make_unique<NetworkThread>();
  return f;
}

PeerConnectionFactory::~PeerConnectionFactory() { net_.reset(); }

std::shared_ptr<PeerConnection> PeerConnectionFactory::CreatePeerConnection(const RtcConfiguration& config,
                                                                            PeerConnectionObserver* observer,
                                                                            std::string* error) {
  static std::atomic<int> next_id{1};
  IceConfig ice;
  // Servers are checked before anything is created, so a bad entry leaves no thread or session
  // behind.
  for (const std::string& uri : config.ice_servers) {
    SocketAddress a;
    if (!ParseIceServer(uri, &a)) {
      if (error) *error = "invalid ICE server";
      return nullptr;
    }
    ice.stun_servers.push_back(a);
  }
  std::shared_ptr<PeerConnection> pc(new PeerConnection());
  // Keeps the factory, and with it the network thread, alive for as long as the connection exists;
  // Close relies on that thread.
  pc->factory_ = shared_from_this();
  pc->id_ = next_id++;
  pc->shared_ = std::make_shared<PcShared>();
  pc->shared_->post = post_;
  pc->shared_->observer = observer;

  OfferParams& o = pc->offer_;
  // The shift leaves 63 bits, so the id also fits a signed 64-bit number.
  o.session_id = RandomU64() >> 1;
  o.ice_ufrag = RandomString(4);
  // The first 16 characters also become the payload cipher key, so the password may not become
  // shorter than that.
  o.ice_pwd = RandomString(24);
  // The bit set here, as on the next line, keeps the SSRC from being zero.
  o.ssrc_media = static_cast<uint32_t>(RandomU64()) | 1;
  o.ssrc_rtx = static_cast<uint32_t>(RandomU64()) | 2;
  o.cname = RandomString(16);

  ice.ufrag = o.ice_ufrag;
  ice.pwd = o.ice_pwd;
  ice.tiebreaker = RandomU64();
  ice.controlling = true;
  ice.stun_user = config.stun_user;
  ice.stun_password = config.stun_password;
  ice.loopback_only = config.loopback_only;
  ice.timings = config.timings;

  std::shared_ptr<PcShared> shared = pc->shared_;
  auto session = std::make_unique<NetSession>(shared);
  session->agent = std::make_unique<IceAgent>(ice, session.get());
  // What we send is enciphered with our own password; the receiving cipher gets its key from the
  // answer's password.
  session->send_cipher.SetKey(o.ice_pwd);
  // A std::function must be copyable and a unique_ptr is not, so the session travels as a raw
  // pointer and is owned again inside the task. Invoke guarantees that it has been added before
  // this method goes on.
  NetSession* raw = session.release();
  const int id = pc->id_;
  net_->Invoke([this, id, raw] { net_->Add(id, std::unique_ptr<NetSession>(raw)); });

  // Holds its own reference to the shared state. It ends only when stop is set, so a connection
  // has to be closed to release both.
  shared->release = std::thread([shared] {
    pthread_setname_np(pthread_self(), "DecodingThread");
    for (;;) {
      EncodedImage img;
      {
        std::unique_lock<qhost::Counted<std::mutex>> l(shared->queue_mu);
        // Every frame and the stop are notified: no periodic wake-up.
        shared->queue_cv.wait(l, [&] { return shared->stop || !shared->frames.empty(); });
        // Tested before the queue, so frames still waiting at a close are discarded, not
        // delivered.
        if (shared->stop) return;
        img = std::move(shared->frames.front());
        shared->frames.pop_front();
      }
      EncodedFrameSink* sink;
      {
        std::lock_guard<qhost::Counted<std::mutex>> l(shared->sink_mu);
        sink = shared->sink;
        // Without a sink the frame is thrown away, so a sink installed later starts with fresh
        // frames.
        if (!sink) continue;
        // Set in the same locked section that reads sink, so AddOrUpdateSink sees either no call
        // or a call under way, never the moment between.
        shared->delivering = true;
      }
      sink->OnFrame(shared->channel, img);
      {
        std::lock_guard<qhost::Counted<std::mutex>> l(shared->sink_mu);
        shared->delivering = false;
      }
      shared->sink_cv.notify_all();
    }
  });
  {
    std::lock_guard<qhost::Counted<std::mutex>> l(shared->sink_mu);
    // AddOrUpdateSink compares against this to recognise a call made from inside OnFrame.
    shared->release_id = shared->release.get_id();
  }
  {
    PcShared* raw_shared = shared.get();  // owns the sender, so outlives it
    std::lock_guard<qhost::Counted<std::mutex>> l(shared->send_mu);
    shared->rtp_sender = std::make_unique<RTPSender>(o.ssrc_media, kMediaPayloadType, kMaxRtpPayload,
                                                     [raw_shared](std::vector<uint8_t> packet) {
                                                       // Takes no lock: the sender is used only under
                                                       // send_mu, which is not recursive.
                                                       raw_shared->outgoing.push_back(std::move(packet));
                                                     });
    shared->send_stream = std::make_unique<VideoSendStream>(ChannelOfTrack(o.track_label),
                                                            shared->rtp_sender.get(), [] { return NowMs(); });
  }
  return pc;
}

PeerConnection::~PeerConnection() { Close(); }

std::string PeerConnection::CreateOffer() {
  offered_ = true;
  // The offer's parameters are fixed when the connection is created, so repeated calls describe
  // the same credentials and SSRCs.
  return BuildOffer(offer_);
}

void PeerConnection::SetLocalDescription(const std::string& offer) {
  (void)offer;
  // Gathering starts once; later calls are ignored. The text itself is not used, as the agent was
  // configured at creation.
  if (closed_ || started_) return;
  started_ = true;
  const int id = id_;
  NetworkThread* net = factory_->network();
  net->Post([net, id] {
    NetSession* s = net->Find(id);
    if (s) s->agent->Start(NowMs());
  });
}

bool PeerConnection::SetRemoteDescription(const std::string& answer, std::string* error) {
  if (closed_) return false;
  RemoteDescription r;
  // Parsed on the calling thread, so a bad answer is reported directly and changes nothing.
  if (!ParseAnswer(answer, &r, error)) return false;
  const int id = id_;
  NetworkThread* net = factory_->network();
  // One task does all of it, so credentials and cipher key are in place before the candidates are
  // added.
  net->Post([net, id, r] {
    NetSession* s = net->Find(id);
    if (!s) return;
    s->agent->SetRemoteCredentials(r.ice_ufrag, r.ice_pwd, r.ice_lite);
    if (!s->cipher.SetKey(r.ice_pwd)) RTC_LOG(kWarning, "remote ICE password too short for the payload key");
    const int64_t now = NowMs();
    for (const Candidate& c : r.candidates) s->agent->AddRemoteCandidate(c, now);
  });
  shared_->channel = ChannelOfTrack(r.track_id);
  // Called directly instead of through Signal, because this method already runs on the signalling
  // thread.
  if (!r.track_id.empty() && shared_->observer) shared_->observer->OnAddStream(r.track_id);
  return true;
}

bool PeerConnection::AddIceCandidate(const std::string& mid, int mline_index, const std::string& line,
                                     std::string* error) {
  (void)mid;
  (void)mline_index;
  if (closed_) return false;
  Candidate c;
  if (!Candidate::Parse(line, &c, error)) return false;
  const int id = id_;
  NetworkThread* net = factory_->network();
  // Tasks run in the order posted, so a candidate given after the answer is added after the
  // answer's credentials.
  net->Post([net, id, c] {
    NetSession* s = net->Find(id);
    if (s) s->agent->AddRemoteCandidate(c, NowMs());
  });
  return true;
}

void PeerConnection::SendStunMessage(const std::string& text) {
  const int id = id_;
  NetworkThread* net = factory_->network();
  net->Post([net, id, text] {
    NetSession* s = net->Find(id);
    if (s) s->agent->SendText(text, NowMs());
  });
}

bool PeerConnection::GetICEType(std::string* out) {
  bool ok = false;
  const int id = id_;
  NetworkThread* net = factory_->network();
  // Blocks until the network thread has answered, which makes it valid to write through out and
  // ok. Once the session is removed, the result is false.
  net->Invoke([net, id, out, &ok] {
    NetSession* s = net->Find(id);
    if (s) ok = s->agent->BestRemoteType(out);
  });
  return ok;
}

void PeerConnection::SetStorePacketsStatus(int stream_id, bool enable, uint16_t count) {
  {
    std::lock_guard<qhost::Counted<std::mutex>> l(shared_->send_mu);
    if (shared_->send_stream && shared_->send_stream->id() == stream_id)
      shared_->rtp_sender->SetStorePacketsStatus(enable, count);
  }
  const int id = id_;
  NetworkThread* net = factory_->network();
  std::shared_ptr<PcShared> shared = shared_;
  // Runs on the thread that fills the queue, so no frame can slip in between flushing the
  // assembler and clearing the queue. A frame the release thread has already taken is still
  // delivered.
  net->Post([net, id, shared] {
    NetSession* s = net->Find(id);
    if (!s) return;
    s->assembler.Flush();
    std::lock_guard<qhost::Counted<std::mutex>> l(shared->queue_mu);
    shared->frames.clear();
  });
}

void PeerConnection::AddOrUpdateSink(EncodedFrameSink* sink) {
  std::unique_lock<qhost::Counted<std::mutex>> l(shared_->sink_mu);
  // Setting the same sink again returns at once, without waiting for a call under way.
  if (shared_->sink == sink) return;
  // A different sink: the old one may go away once this returns, so a call
  // into it still under way is waited for (unless this is that call).
  if (std::this_thread::get_id() != shared_->release_id)
    shared_->sink_cv.wait(l, [this] { return !shared_->delivering; });
  shared_->sink = sink;
}

bool PeerConnection::OnEncodedImage(int stream_id, const SendImage& image) {
  if (image.kind != kImageVideo && image.kind != kImageVideoTimed && image.kind != kImageVideoFollow) return false;
  std::vector<std::vector<uint8_t>> packets;
  {
    std::lock_guard<qhost::Counted<std::mutex>> l(shared_->send_mu);
    if (shared_->send_closed || !shared_->send_stream || shared_->send_stream->id() != stream_id) return false;
    shared_->send_stream->OnEncodedImage(image);
    // Taken under the same lock that built them, so the packets of two images are not mixed.
    packets.swap(shared_->outgoing);
  }
  if (packets.empty()) return true;
  const int id = id_;
  NetworkThread* net = factory_->network();
  // Mutable because SendMedia enciphers each packet in place. Returning true means the image was
  // accepted, not that its packets have left.
  net->Post([net, id, packets]() mutable {
    NetSession* s = net->Find(id);
    if (!s) return;
    for (auto& p : packets) s->SendMedia(p);
  });
  return true;
}

// Stops sending first, then observer calls, then the release thread, and removes the session last.
// It joins the release thread, so it must not be called from OnFrame, nor with a lock held that
// the sink needs.
void PeerConnection::Close() {
  if (closed_) return;
  // Set at once, so the destructor's call after an explicit Close does nothing.
  closed_ = true;
  {
    std::lock_guard<qhost::Counted<std::mutex>> l(shared_->send_mu);
    shared_->send_closed = true;
    shared_->rtp_sender->SetStorePacketsStatus(false, 0);
  }
  shared_->alive = false;
  shared_->observer = nullptr;
  {
    std::lock_guard<qhost::Counted<std::mutex>> l(shared_->queue_mu);
    // Changed under queue_mu so that the release thread cannot miss it between testing its
    // condition and going to sleep.
    shared_->stop = true;
  }
  shared_->queue_cv.notify_all();
  qhost::MayBlock("join");
  if (shared_->release.joinable()) shared_->release.join();
  {
    std::lock_guard<qhost::Counted<std::mutex>> l(shared_->sink_mu);
    // Cleared only after the join, when no delivery can be using it.
    shared_->sink = nullptr;
  }
  // Runs after every task posted before it, so a final text still leaves.
  const int id = id_;
  NetworkThread* net = factory_->network();
  net->Invoke([net, id] { net->Remove(id); });
}

}  // namespace qrtc
