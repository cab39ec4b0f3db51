// zz-decoder-sim: a decoder simulator for the demo, tests and benchmarks.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/decoder-sim/TDecoderSimulator.h"

namespace {

std::atomic<bool> stopRequested{false};

void onSignal(int) { stopRequested.store(true); }

const char* kUsage = R"(Usage: zz-decoder-sim [options]

Plays the track's decoders for Zedu Ziduvi without hardware.

Over UDP (the default) it acts as one wireless decoder: type-1 passings of
--karts karts with lap times around --lap-ms (each kart 37 ms slower than the
one before, +/- --jitter-ms), type-4 heartbeats (clock requests), optional
start-light and remote-control records; it answers version requests (type 6),
"ORVALIS" (records then go to whoever announced itself) and "LISTDECODERS"
("DURIVUDOZIZIZ:<number>"), and counts the acknowledgements it receives.

With --serial it creates a pseudo-terminal, prints its path (give that path
as the program's AMB port setting) and writes there instead: AMB lines in the
checked ("@...x<crc>") or fixed (25-character "$") form, or binary records,
which the program answers in the "+IPD" wrapping.

Options:
  --karts N            karts on track (10)
  --lap-ms MS          typical lap time (45000)
  --jitter-ms MS       lap time spread, plus or minus (500)
  --first-transponder N  transponder of the first kart (1001)
  --rate N             passings per second, timestamps still from the lap
                       times; 0 = in real time (0)
  --seconds S          run time; the simulator always ends by itself (60)
  --decoder-number N   number announced to the search (1)
  --version MAJ.MIN    version answered to a version request (2.17)
  --heartbeat-ms MS    heartbeat interval, 0 = none (1000)
  --wait-for-program   send heartbeats and no passing until the program
                       answers one (its link listens)
  --start-lights       send the start lights' start signal first
  --remote N           press button 1 of remote control N every --remote-every-ms
  --remote-every-ms MS (10000)
  --port P             own UDP port, where the program's replies arrive (1309)
  --program A.B.C.D:P  where records go until an "ORVALIS" arrives
                       (127.0.0.1:6309)
  --serial amb|amb-fixed|binary   use a pseudo-terminal instead of UDP
  --resend-ms MS        send every passing not yet acknowledged again this
                       often, oldest first, as a decoder does (0 = never);
                       the program may be stopped, even killed, and started
                       again meanwhile: it gets them once it listens
  --settle-seconds S   after the run, wait this long for the last
                       acknowledgements, resending in resend mode (0.5)
  --seed N             random seed for the lap times (1)
  --verbose            one line per event
  --help               this text

At the end it prints what it sent and what came back; the exit status is 0
when every passing that expects an acknowledgement got one, 2 otherwise.

One host, network safety: run the program and the simulator inside one
loopback-only network namespace, never on a real network. Both want UDP port
1309; the simulator takes it first, so the program's link binds 6309 (its
next port) and the simulator sends there:

  unshare -n sh -c 'ip link set lo up
    build/tools/decoder-sim/zz-decoder-sim --seconds 300 &
    sleep 0.2; build/src/zedu-ziduvi --home /tmp/zz-demo'

Or give each its own namespace joined by a veth pair (the program's search
then finds the simulator by broadcast).
)";

bool parseNumber(const char* text, double* out) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0') return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zz::TDecoderSimulator::Options options;
  double settleSeconds = 0.5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--start-lights") {
      options.startLights = true;
      continue;
    }
    if (arg == "--wait-for-program") {
      options.waitForProgram = true;
      continue;
    }
    if (arg == "--verbose") {
      options.verbose = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "zz-decoder-sim: %s needs a value (see --help)\n", arg.c_str());
      return 1;
    }
    const char* value = argv[++i];
    double number = 0;
    const bool numeric = parseNumber(value, &number) && number >= 0;
    bool ok = true;
    if (arg == "--serial") {
      const std::string mode = value;
      if (mode == "amb") options.mode = zz::TDecoderSimulator::Mode::kAmbChecked;
      else if (mode == "amb-fixed") options.mode = zz::TDecoderSimulator::Mode::kAmbFixed;
      else if (mode == "binary") options.mode = zz::TDecoderSimulator::Mode::kCableBinary;
      else ok = false;
    } else if (arg == "--program") {
      const auto address = zz::TSocketAddress::parse(value);
      ok = address.has_value();
      if (ok) options.program = *address;
    } else if (arg == "--version") {
      unsigned major = 0, minor = 0;
      ok = std::sscanf(value, "%u.%u", &major, &minor) == 2 && major < 256 && minor < 65536;
      options.version = major << 16 | minor;
    } else if (!numeric) {
      ok = false;
    } else if (arg == "--karts") {
      ok = number >= 1 && number <= 1000;
      options.karts = int(number);
    } else if (arg == "--lap-ms") {
      ok = number >= 1000;
      options.lapMs = int(number);
    } else if (arg == "--jitter-ms") {
      options.jitterMs = int(number);
    } else if (arg == "--first-transponder") {
      ok = number >= 1 && number < 0xFFF0;
      options.firstTransponder = uint16_t(number);
    } else if (arg == "--rate") {
      options.rate = number;
    } else if (arg == "--seconds") {
      ok = number > 0 && number <= 86400;
      options.seconds = number;
    } else if (arg == "--decoder-number") {
      options.decoderNumber = int(number);
    } else if (arg == "--heartbeat-ms") {
      options.heartbeatMs = int(number);
    } else if (arg == "--remote") {
      options.remoteNumber = int(number);
    } else if (arg == "--remote-every-ms") {
      ok = number >= 100;
      options.remoteEveryMs = int(number);
    } else if (arg == "--port") {
      ok = number >= 1 && number <= 65535;
      options.bindPort = uint16_t(number);
    } else if (arg == "--resend-ms") {
      ok = number <= 60000;
      options.resendMs = int(number);
    } else if (arg == "--settle-seconds") {
      ok = number <= 86400;
      settleSeconds = number;
    } else if (arg == "--seed") {
      options.seed = uint32_t(number);
    } else {
      std::fprintf(stderr, "zz-decoder-sim: unknown option %s (see --help)\n", arg.c_str());
      return 1;
    }
    if (!ok) {
      std::fprintf(stderr, "zz-decoder-sim: bad value for %s: %s\n", arg.c_str(), value);
      return 1;
    }
  }

  zz::TDecoderSimulator simulator(options);
  if (simulator.open() != 0) {
    std::fprintf(stderr, "zz-decoder-sim: %s\n", simulator.error().c_str());
    return 1;
  }
  if (!simulator.cablePath().empty()) {
    std::printf("%s\n", simulator.cablePath().c_str());
    std::fflush(stdout);
  }
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  simulator.run(stopRequested, std::chrono::milliseconds(static_cast<int64_t>(settleSeconds * 1000)));

  const auto stats = simulator.stats();
  const bool acknowledged = options.mode == zz::TDecoderSimulator::Mode::kUdp ||
                            options.mode == zz::TDecoderSimulator::Mode::kCableBinary;
  std::printf("passings sent: %llu\n", static_cast<unsigned long long>(stats.passingsSent));
  if (acknowledged) {
    std::printf("acknowledged: %llu, missing: %llu, unexpected: %llu, resent: %llu\n",
                static_cast<unsigned long long>(stats.acksReceived),
                static_cast<unsigned long long>(stats.acksMissing()),
                static_cast<unsigned long long>(stats.acksUnexpected),
                static_cast<unsigned long long>(stats.resends));
  }
  std::printf("heartbeats sent: %llu, clock replies: %llu, version requests: %llu, "
              "search requests: %llu, other commands: %llu\n",
              static_cast<unsigned long long>(stats.heartbeatsSent),
              static_cast<unsigned long long>(stats.clockReplies),
              static_cast<unsigned long long>(stats.versionRequests),
              static_cast<unsigned long long>(stats.searchRequests),
              static_cast<unsigned long long>(stats.commands));
  return acknowledged && stats.acksMissing() != 0 ? 2 : 0;
}
