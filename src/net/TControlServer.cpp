#include "net/TControlServer.h"

#include <algorithm>
#include <utility>

#include "common/DebugOutput.h"
#include "common/Messages.h"
#include "net/TControlPayload.h"
#include "platform/TMessageTarget.h"

namespace zz {

TControlServer::TControlServer(TMessageTarget* window, uint16_t port)
    : window_(window),
      port_(port),
      localInterfaces_([] { return TInterfaceList::read(); }),
      receiveBuffer_(std::make_unique<uint8_t[]>(kReceiveChunk)) {}

TControlServer::~TControlServer() { stopAndJoin(); }

void TControlServer::setTiming(const Timing& timing) { timing_ = timing; }

void TControlServer::setLocalInterfaces(TLocalInterfaces interfaces) {
  std::lock_guard<std::mutex> guard(lock_);
  localInterfaces_ = std::move(interfaces);
}

void TControlServer::clearKartNumbers() {
  std::lock_guard<std::mutex> guard(lock_);
  kartNumbers_.clear();
}

void TControlServer::addKartNumber(int32_t kartNumber) {
  std::lock_guard<std::mutex> guard(lock_);
  kartNumbers_.push_back(kartNumber);
}

void TControlServer::setKartNumbers(std::vector<int32_t> kartNumbers) {
  std::lock_guard<std::mutex> guard(lock_);
  kartNumbers_ = std::move(kartNumbers);
}

int TControlServer::setAllowedPeers(const std::string& list) {
  const auto filter = TPeerFilter::parse(list);
  std::lock_guard<std::mutex> guard(lock_);
  peerFilter_ = filter ? *filter : TPeerFilter::none();
  // An empty list is no invitation to the whole network.
  defaultPeers_ = filter && filter->acceptsAll();
  peerFilterChanged_ = true;
  return filter ? 0 : -1;
}

void TControlServer::queueHit(const THitDataItem& hit) {
  std::lock_guard<std::mutex> guard(lock_);
  if (passings_.size() >= kMaxQueuedPassings) passings_.erase(passings_.begin());
  passings_.push_back(hit);
}

void TControlServer::clearHits() {
  std::lock_guard<std::mutex> guard(lock_);
  passings_.clear();
}

TRemotePresets TControlServer::presets() const {
  std::lock_guard<std::mutex> guard(lock_);
  return presets_;
}

int32_t TControlServer::timeLimit() const {
  std::lock_guard<std::mutex> guard(lock_);
  return presets_.timeLimitSeconds;
}

int TControlServer::presetCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return static_cast<int>(presets_.presets.size());
}

TPresetItem TControlServer::presetAt(int index) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (index < 0 || static_cast<size_t>(index) >= presets_.presets.size()) return TPresetItem{};
  return presets_.presets[static_cast<size_t>(index)];
}

size_t TControlServer::queuedPassings() const {
  std::lock_guard<std::mutex> guard(lock_);
  return passings_.size();
}

void TControlServer::post(uintptr_t kind) {
  if (window_ != nullptr) window_->post(kMsgRemoteControl, kind, 0);
}

void TControlServer::execute() {
  const int port = listener_.listen(port_);
  listeningPort_.store(port);
  if (port < 0) {
    // The program runs on without the remote control.
    debugOutput("remote control: cannot listen on TCP " + std::to_string(port_));
    return;
  }
  while (!stopRequested()) {
    acceptConnections();
    dropClientIfNoLongerAllowed();
    receiveFromClient();
    sendPassings();
    flushOutgoing();
    turns_.fetch_add(1);
    sleepFor(timing_.turnSleep);
  }
  closeClient();
  listener_.close();
}

bool TControlServer::allowed(uint32_t ip) {
  TLocalInterfaces interfaces;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!defaultPeers_) return peerFilter_.allows(ip);
    interfaces = localInterfaces_;
  }
  // Read at every connection: a network that came up later counts.
  const auto local = interfaces ? interfaces() : std::nullopt;
  return TPeerFilter::localDefault(local.value_or(std::vector<TInterfaceAddress>{})).allows(ip);
}

void TControlServer::acceptConnections() {
  while (true) {
    TSocketAddress peer;
    TTcpConnection incoming = listener_.accept(&peer);
    if (!incoming.isOpen()) return;
    if (!allowed(peer.ip)) {
      debugOutput("remote control: refused " + peer.text());
      refused_.fetch_add(1);
      incoming.shutdownAndClose();
      continue;
    }
    closeClient();
    client_ = std::move(incoming);
    clientPeer_ = peer;
    clientConnected_.store(true);
    // Passings that waited while the remote was away go out at once.
    resendCountdown_ = 0;
  }
}

void TControlServer::dropClientIfNoLongerAllowed() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!peerFilterChanged_) return;
    peerFilterChanged_ = false;
  }
  if (client_.isOpen() && !allowed(clientPeer_.ip)) {
    debugOutput("remote control: no longer allowed " + clientPeer_.text());
    closeClient();
  }
}

void TControlServer::closeClient() {
  client_.shutdownAndClose();
  clientPeer_ = {};
  clientConnected_.store(false);
  parser_.clear();
  unfinishedAt_.reset();
  outgoing_.clear();
  outgoingSent_ = 0;
}

void TControlServer::receiveFromClient() {
  if (!client_.isOpen()) return;
  size_t receivedThisTurn = 0;
  while (client_.isOpen() && receivedThisTurn < kMaxReceivePerTurn) {
    const int received = client_.receive(receiveBuffer_.get(), kReceiveChunk);
    if (received < 0) {
      closeClient();
      return;
    }
    if (received == 0) break;
    receivedThisTurn += static_cast<size_t>(received);
    parser_.append(receiveBuffer_.get(), static_cast<size_t>(received));
    handleWholeFrames();
  }
  // A frame that never completes (its length was wrong) would otherwise
  // swallow the remote's next frames as its own missing bytes.
  if (parser_.pending() == 0 || !client_.isOpen()) {
    unfinishedAt_.reset();
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (unfinishedAt_ != parser_.frontPosition()) {
    unfinishedAt_ = parser_.frontPosition();
    unfinishedSince_ = now;
    return;
  }
  if (now - unfinishedSince_ < timing_.unfinishedFrameAge) return;
  parser_.dropFront();
  droppedFrames_.fetch_add(1);
  // The frames it held back are answered now.
  handleWholeFrames();
  unfinishedAt_ = parser_.frontPosition();
  unfinishedSince_ = now;
}

void TControlServer::handleWholeFrames() {
  // Every whole frame is handled, not only the first: a remote that sends
  // two acknowledgements back to back must not see one of them lost.
  while (client_.isOpen()) {
    auto item = parser_.next();
    if (!item) break;
    if (item->status == TControlFrameParser::Status::kFrame) {
      handleFrame(item->frame);
    } else {
      droppedFrames_.fetch_add(1);  // no reply, as to any damaged frame
    }
  }
}

void TControlServer::handleFrame(const TControlFrame& frame) {
  if (frame.wordIs(TControlFrame::kPresets)) {
    handlePresets(frame);
  } else if (frame.wordIs(TControlFrame::kClearPresets)) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      presets_ = TRemotePresets{};
    }
    post(kPresetsCleared);
    queueReply(frame, TControlFrame::kAck);
  } else if (frame.wordIs(TControlFrame::kStart)) {
    post(kStartRequested);
    queueReply(frame, TControlFrame::kAck);
  } else if (frame.wordIs(TControlFrame::kFinish)) {
    post(kFinishRequested);
    queueReply(frame, TControlFrame::kAck);
  } else if (frame.wordIs(TControlFrame::kPassingAck)) {
    handlePassingAck(frame);
  } else {
    queueReply(frame, TControlFrame::kNack);
  }
}

void TControlServer::handlePresets(const TControlFrame& frame) {
  auto received = TControlPayload::decodePresets(frame.payload());
  bool accepted = false;
  if (received) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto known = [this](const TPresetItem& preset) {
      return std::find(kartNumbers_.begin(), kartNumbers_.end(), preset.kartNumber) != kartNumbers_.end();
    };
    // One unknown kart refuses the whole message: half a heat is worse than none.
    accepted = std::all_of(received->presets.begin(), received->presets.end(), known);
    if (accepted) presets_ = std::move(*received);
  }
  if (accepted) post(kPresetsReceived);
  queueReply(frame, accepted ? TControlFrame::kAck : TControlFrame::kNack);
}

void TControlServer::handlePassingAck(const TControlFrame& frame) {
  const auto acknowledged = TControlPayload::decodePassing(frame.payload());
  if (acknowledged) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto match = std::find_if(passings_.begin(), passings_.end(), [&](const THitDataItem& queued) {
      return TControlPayload::sameOnWire(queued, *acknowledged);
    });
    if (match != passings_.end()) passings_.erase(match);
    // Nothing left to repeat: the next passing goes out at once.
    if (passings_.empty()) resendCountdown_ = 0;
  }
  // The remote expects the negative word here; it is how the protocol
  // answers an acknowledgement.
  queueReply(frame, TControlFrame::kNack);
}

void TControlServer::sendPassings() {
  std::vector<THitDataItem> waiting;
  {
    std::lock_guard<std::mutex> guard(lock_);
    waiting = passings_;
  }
  if (resendCountdown_ > 0) --resendCountdown_;
  // Without a remote they wait for it (bounded by queueHit).
  if (resendCountdown_ > 0 || waiting.empty() || !client_.isOpen()) return;
  for (const THitDataItem& passing : waiting) {
    const auto frame = TControlFrame::make(TControlFrame::kPassing, TControlPayload::encodePassing(passing));
    if (frame) queueBytes(frame->bytes());
  }
  resendCountdown_ = timing_.resendTurns;
}

void TControlServer::queueReply(const TControlFrame& frame, std::string_view replyWord) {
  queueBytes(frame.replyBytes(replyWord));
  // Replies go out at once, before the next frame is handled.
  flushOutgoing();
}

void TControlServer::queueBytes(const std::vector<uint8_t>& bytes) {
  if (!client_.isOpen()) return;
  if (outgoing_.size() - outgoingSent_ + bytes.size() > kMaxUnsentBytes) {
    debugOutput("remote control: the remote does not read its replies; disconnected");
    closeClient();
    return;
  }
  outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
}

void TControlServer::flushOutgoing() {
  while (client_.isOpen() && outgoingSent_ < outgoing_.size()) {
    const int sent = client_.send(outgoing_.data() + outgoingSent_, outgoing_.size() - outgoingSent_);
    if (sent < 0) {
      closeClient();
      return;
    }
    if (sent == 0) break;  // the socket's buffer is full; the rest goes next turn
    outgoingSent_ += static_cast<size_t>(sent);
  }
  if (outgoingSent_ == outgoing_.size()) {
    outgoing_.clear();
    outgoingSent_ = 0;
  } else if (outgoingSent_ >= kMaxUnsentBytes / 2) {
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(outgoingSent_));
    outgoingSent_ = 0;
  }
}

}  // namespace zz
