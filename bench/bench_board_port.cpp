// A 40-kart heat on a 9600-baud board port. The board is a pseudo-terminal
// read at the pace of a 9600-baud line (8N2: eleven bits a byte, about 873
// bytes a second). The heat runs in real time: every kart laps in about 40
// seconds, so a passing comes about once a second, and each passing goes to
// the RMonitor feed (plain text on the board port) and, as the main window
// does it, to the board as a standings picture (1 044 bytes framed).
//
// Reports: standings frames handed to the link, frames the board received,
// frames whole and cut, feed records whole and cut on the port, records the
// link dropped, and the delay from a passing to the last byte of the first
// standings frame that shows it (median, p99, max).
//
//   build/bench/bench_board_port [seconds]      (default 120)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "scoreboard/TBoardCommands.h"
#include "scoreboard/TScoreboardController.h"
#include "scoreboard/TScoreboardExchangeThread.h"
#include "timing/IKartLookup.h"
#include "timing/TSession.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kKarts = 40;
constexpr int32_t kFirstTransponder = 2001;
constexpr double kLineBytesPerSecond = 9600.0 / 11.0;

// Karts 1-40 on transponders 2001-2040.
class Karts : public zz::IKartLookup {
 public:
  int32_t findKartByTransponder(int32_t transponderId) override {
    const int32_t k = transponderId - kFirstTransponder + 1;
    return k >= 1 && k <= kKarts ? k : -1;
  }
  zz::TKart getKartById(int32_t id) override {
    return zz::TKart{id, id, "Kart", kFirstTransponder + id - 1, 0.f};
  }
};

// The board: reads at the line's pace and cuts what arrives into frames and
// records, noting when each standings frame's last byte came.
class PacedBoard {
 public:
  struct Frame {
    int sequence;  // as sent, 0-255
    Clock::time_point lastByte;
    bool whole;
  };

  explicit PacedBoard(int master) : master_(master) {}

  void run(const std::atomic<bool>& stop) {
    const Clock::time_point start = Clock::now();
    size_t taken = 0;
    while (!stop.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      const size_t due = static_cast<size_t>(seconds * kLineBytesPerSecond);
      if (due <= taken) continue;
      char chunk[4096];
      const ssize_t n = ::read(master_, chunk, std::min(sizeof chunk, due - taken));
      if (n <= 0) {
        taken = due;  // an idle line saves nothing up
        continue;
      }
      taken += static_cast<size_t>(n);
      const Clock::time_point now = Clock::now();
      std::lock_guard<std::mutex> held(lock_);
      buffer_.append(chunk, static_cast<size_t>(n));
      cut(now);
    }
  }

  // Sends a line to the link, as the board does.
  void say(const std::string& text) const {
    if (::write(master_, text.data(), text.size()) < 0) std::perror("write");
  }

  std::vector<Frame> frames() {
    std::lock_guard<std::mutex> held(lock_);
    return frames_;
  }
  size_t otherFrames() {
    std::lock_guard<std::mutex> held(lock_);
    return otherFrames_;
  }
  size_t records() {
    std::lock_guard<std::mutex> held(lock_);
    return records_;
  }
  size_t faults() {
    std::lock_guard<std::mutex> held(lock_);
    return faults_;
  }

 private:
  // Takes every whole frame and record off the front of buffer_.
  void cut(Clock::time_point now) {
    static const std::string header = "\r\n+IPD,0,";
    static const std::string picture = "SCOREBOARD:0,";
    for (;;) {
      if (buffer_.empty()) return;
      if (buffer_.compare(0, std::min(buffer_.size(), header.size()), header, 0,
                          std::min(buffer_.size(), header.size())) == 0) {
        const size_t colon = buffer_.find(':', header.size());
        if (colon == std::string::npos) return;
        const size_t length = std::strtoul(buffer_.c_str() + header.size(), nullptr, 10);
        const size_t end = colon + 1 + length;
        if (buffer_.size() < end) {
          // A frame is whole only if nothing else starts inside it.
          const size_t intruder = buffer_.find(header, colon);
          if (intruder != std::string::npos) {
            ++faults_;
            buffer_.erase(0, intruder);
            continue;
          }
          return;
        }
        const std::string packet = buffer_.substr(colon + 1, length);
        const bool wholeFrame = end == buffer_.size() || buffer_[end] == '\r' || buffer_[end] == '$';
        if (packet.compare(0, picture.size(), picture) == 0) {
          const int sequence = std::atoi(packet.c_str() + picture.size());
          const size_t comma = packet.find(',', picture.size());
          const bool wholePicture =
              comma != std::string::npos && packet.compare(comma, 6, ",1024,") == 0 &&
              packet.size() == comma + 6 + 1024;
          frames_.push_back(Frame{sequence, now, wholeFrame && wholePicture});
        } else {
          ++otherFrames_;
        }
        if (!wholeFrame) ++faults_;
        buffer_.erase(0, end);
      } else if (buffer_[0] == '$') {
        const size_t end = buffer_.find("\r\n");
        const size_t frame = buffer_.find(header);
        if (frame != std::string::npos && (end == std::string::npos || frame < end)) {
          ++faults_;  // a record cut by a frame
          buffer_.erase(0, frame);
          continue;
        }
        if (end == std::string::npos) return;
        ++records_;
        buffer_.erase(0, end + 2);
      } else {
        ++faults_;
        buffer_.erase(0, 1);
      }
    }
  }

  const int master_;
  std::mutex lock_;
  std::string buffer_;
  std::vector<Frame> frames_;
  size_t otherFrames_ = 0;
  size_t records_ = 0;
  size_t faults_ = 0;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  int master = -1;
  int slave = -1;
  char name[256] = {};
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  ::close(slave);
  // The reader must never block: it watches for the end between reads.
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

  PacedBoard board(master);
  std::atomic<bool> stop{false};
  std::thread reader([&] { board.run(stop); });

  zz::TScoreboardExchangeThread link(nullptr, 0);
  link.setBoardPort(name, "9600");
  link.start();
  while (!link.boardPortOpen()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  board.say("SCOREBOARD:0\r\n");
  while (!link.boardIdentified()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  size_t handedIn = 0;
  zz::TBoardRoutes routes;
  routes.decoder = [](std::string_view) {};
  routes.board = [&](std::string_view bytes) {
    if (link.enqueue(bytes) == 0) ++handedIn;
  };
  zz::TScoreboardController controller(routes);
  zz::TBoardCommands commands(controller, nullptr);
  commands.boardReported(0, 15);

  Karts karts;
  zz::TSession session(nullptr, &karts, 0, 0, &link, 2, {}, zz::kNoLapLimit, seconds + 60, 1,
                       nullptr, nullptr);
  link.startFeed(1, session.startTime(), 1, seconds + 60, 0);

  // The grid crosses the line one kart after another, then each laps in
  // 38-42 seconds.
  std::mt19937 random(15);
  std::uniform_real_distribution<double> lapSeconds(38.0, 42.0);
  struct Due {
    double at;
    int kart;
  };
  std::vector<Due> schedule;
  for (int k = 0; k < kKarts; ++k) {
    for (double at = 0.5 + k * 0.3; at < seconds; at += lapSeconds(random)) schedule.push_back({at, k});
  }
  std::sort(schedule.begin(), schedule.end(), [](const Due& a, const Due& b) { return a.at < b.at; });

  struct Passing {
    Clock::time_point at;
    uint64_t sequence;  // unwrapped number of the standings packet sent for it
  };
  std::vector<Passing> passings;
  uint64_t sent = 0;
  const Clock::time_point begin = Clock::now();
  for (const Due& due : schedule) {
    std::this_thread::sleep_until(begin + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(due.at)));
    const Clock::time_point now = Clock::now();
    const uint64_t unixMs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count());
    session.processHit(kFirstTransponder + due.kart, unixMs, 0);
    commands.showStandings(&session, {1, true, false});
    ++sent;
    passings.push_back({now, sent});
  }
  link.stopFeed();
  // Until the link has handed everything to the line and the board read it.
  const Clock::time_point drainUntil = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < drainUntil &&
         (link.waitingPackets() > 0 || link.boardBacklog() > 0)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (link.waitingPackets() > 0 || link.boardBacklog() > 0) {
    std::fprintf(stderr, "the link did not drain: %zu packets, %zu bytes waiting\n",
                 link.waitingPackets(), link.boardBacklog());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  reader.join();
  link.stopAndJoin();

  // Frames in the order they came, their sequence numbers unwrapped.
  const std::vector<PacedBoard::Frame> frames = board.frames();
  std::vector<std::pair<uint64_t, Clock::time_point>> arrivals;
  uint64_t last = 0;
  size_t whole = 0;
  for (const PacedBoard::Frame& frame : frames) {
    if (frame.whole) ++whole;
    uint64_t unwrapped = (last & ~uint64_t{0xFF}) | static_cast<uint64_t>(frame.sequence);
    if (unwrapped <= last && last != 0) unwrapped += 256;
    last = unwrapped;
    if (frame.whole) arrivals.emplace_back(unwrapped, frame.lastByte);
  }
  std::vector<double> delaysMs;
  size_t shown = 0;
  for (const Passing& p : passings) {
    const auto first = std::find_if(arrivals.begin(), arrivals.end(),
                                    [&](const auto& a) { return a.first >= p.sequence; });
    if (first == arrivals.end()) continue;
    ++shown;
    delaysMs.push_back(std::chrono::duration<double, std::milli>(first->second - p.at).count());
  }

  std::printf("board port 9600 baud 8N2, %d karts, %d s, %zu passings\n", kKarts, seconds,
              passings.size());
  std::printf("standings frames: %llu built, %zu handed to the link, %zu received, %zu whole, %zu cut\n",
              static_cast<unsigned long long>(sent), handedIn, frames.size(), whole,
              frames.size() - whole);
  std::printf("other frames received: %zu; feed records whole on the port: %zu; "
              "records the link dropped: %llu; stream faults: %zu\n",
              board.otherFrames(), board.records(),
              static_cast<unsigned long long>(link.boardRecordsDropped()), board.faults());
  std::printf("passings shown on the board: %zu of %zu\n", shown, passings.size());
  std::printf("passing to last byte of its frame: median %.0f ms, p99 %.0f ms, max %.0f ms\n",
              percentile(delaysMs, 0.5), percentile(delaysMs, 0.99), percentile(delaysMs, 1.0));
  ::close(master);
  return 0;
}
