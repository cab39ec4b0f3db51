/*
 * Rebuilds a heat from a daily passing log without a window. run() keeps the passing lines and
 * decoder clock-step lines that fall inside the optional from/to span, and turns each passing back
 * into a binary decoder record. The records are fed in log order through a TDataProcessor into one
 * session of a TSessionManager, with both driven by a clock set to each record's logged PC second.
 * The session's standings are then printed in both orders as space-aligned text tables, while the
 * processor's own log goes to a scratch program folder.
 */
#include "app/TConsoleReplay.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <mutex>
#include <ostream>
#include <vector>

#include "common/ProgramFolder.h"
#include "decoder/TDataProcessor.h"
#include "decoder/TLoggedClockSteps.h"
#include "decoder/TPassingLogLine.h"
#include "platform/TRecordingMessageTarget.h"
#include "timing/TParticipant.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"
#include "timing/TStandingsRow.h"

namespace zz {
namespace {

constexpr int32_t kUnlimitedLaps = 2147483547;
constexpr int32_t kUnlimitedSeconds = 2147483647;

struct LoggedRecord {
  std::string timeOfDay;  // "hh:nn:ss"
  TPassingLogLine line;
};

// On the clock the live program timed it on.
std::array<uint8_t, TDataProcessor::kRecordSize> toRecord(const TPassingLogLine& line,
                                                          const TLoggedClockSteps& steps) {
  // The record is zero-filled, so any byte no field writes stays 0.
  std::array<uint8_t, TDataProcessor::kRecordSize> record{};
  // Writes the value little-endian, low byte first: 0x1234 over 2 bytes gives 0x34, then 0x12.
  auto put = [&record](size_t offset, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0, TDataProcessor::kRecordMagic, 2);
  put(TDataProcessor::kOffsetType, TDataProcessor::kTypePassing, 2);
  put(TDataProcessor::kOffsetId, static_cast<uint32_t>(line.transponderId), 2);
  put(TDataProcessor::kOffsetValue, steps.toFirstClock(line.timestampMs, line.pcSeconds), 8);
  put(TDataProcessor::kOffsetStatus, line.status, 2);
  put(TDataProcessor::kOffsetFlags, line.flags, 2);
  put(TDataProcessor::kOffsetEnd, TDataProcessor::kRecordEnd, 2);
  return record;
}

// Display width of a UTF-8 text: one column per code point.
size_t columns(const std::string& text) {
  size_t count = 0;
  for (const unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

void printTable(std::ostream& out, const std::string& title, TSession& session, int order,
                int decimals) {
  using Row = std::array<std::string, TStandingsRow::kColumnCount>;
  std::vector<Row> rows;
  rows.push_back(TStandingsRow::titles());
  {
    // The cells are taken under the session's lock, which is released before any formatting or
    // output.
    session.lock();
    for (int32_t i = 0; i < session.participantCount(); ++i) {
      if (const TParticipant* p = session.participantAt(i, order))
        rows.push_back(TStandingsRow::cells(*p, i, order, decimals, 0));
    }
    session.unlock();
  }
  std::array<size_t, TStandingsRow::kColumnCount> width{};
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], columns(row[c]));

  out << title << "\n";
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) {
      out << row[c];
      // Pads each cell except the last to its column's width plus two spaces, so a 4-column cell
      // in a column of width 6 gets 4 spaces.
      if (c + 1 < row.size()) out << std::string(width[c] - columns(row[c]) + 2, ' ');
    }
    out << "\n";
  }
  out << "\n";
}

// A scratch program folder for the processor's own daily log, so a replay
// never appends to the track's real logs.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zz-replay-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp fills in the XXXXXX in the writable buffer; on failure path_ stays empty and run()
    // keeps the current folder.
    if (mkdtemp(buffer.data())) path_ = buffer.data();
  }
  ~ScratchFolder() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

int TConsoleReplay::run(const Options& options, std::ostream& out, std::ostream& err) {
  std::ifstream in(options.logFile, std::ios::binary);
  // Exit codes: 1 for an unreadable log, 2 for no passing in the span, and 0 after printing.
  if (!in) {
    err << "Cannot read the passing log " << options.logFile << "\n";
    return 1;
  }
  std::vector<LoggedRecord> records;
  // The decoder clock steps within the replayed span: the live program
  // moved the passings on a stepped clock back, and so does the replay.
  TLoggedClockSteps steps;
  size_t skipped = 0;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty()) continue;
    // Clock-step lines are tested first, taken only inside the span, and never counted as skipped.
    if (const auto step = TLoggedClockSteps::parse(text)) {
      // The time of day sits at a fixed place in the line, and zero-padded hh:nn:ss texts compare
      // in time order, so "09:59:59" < "10:00:00".
      const std::string timeOfDay = text.substr(11, 8);
      const bool inSpan = (!options.from || timeOfDay >= *options.from) &&
                          (!options.to || timeOfDay <= *options.to);
      if (inSpan) steps.add(*step);
      continue;
    }
    const auto line = TPassingLogLine::parse(text);
    if (!line) {
      ++skipped;
      continue;
    }
    std::string timeOfDay = text.substr(11, 8);
    // Both bounds are inclusive.
    if (options.from && timeOfDay < *options.from) continue;
    if (options.to && timeOfDay > *options.to) continue;
    records.push_back({std::move(timeOfDay), *line});
  }
  if (records.empty()) {
    err << "No passing in " << options.logFile
        << (skipped ? " (lines that are not passings were skipped)" : "") << "\n";
    return 2;
  }

  // The replay runs on the log's own clock: each record arrives at the PC
  // second it was logged with, so the session's times are those of the heat.
  int64_t now = static_cast<int64_t>(records.front().line.pcSeconds);
  // Both lambdas capture now by reference, so setting it before each record moves the manager's
  // and the processor's time together.
  auto clock = [&now] { return now; };
  auto pcTime = [&now] {
    TDataProcessor::PcTime t;
    t.unixSeconds = now;
    return t;
  };

  const std::string previousFolder = programFolder();
  ScratchFolder scratch;
  // The scratch folder is removed when run returns, after the previous folder has been set back.
  setProgramFolder(scratch.path().empty() ? previousFolder : scratch.path());

  TRecordingMessageTarget window;
  std::recursive_mutex sessionLock;
  TSessionManager manager(&window, nullptr, nullptr, options.minLapMs, &sessionLock, nullptr);
  manager.setClock(clock);
  manager.setDecimals(options.decimals);
  {
    // The processor is scoped to this block, so it is destroyed before the program folder is set
    // back.
    TDataProcessor processor(nullptr, &window, 0, nullptr, pcTime);
    processor.setSessionManager(&manager);
    // The session is started before the first record, so every passing lands in it.
    TSession* session =
        manager.startSession(options.minLapMs, nullptr, {}, kUnlimitedLaps, kUnlimitedSeconds, 1);

    for (const auto& record : records) {
      now = static_cast<int64_t>(record.line.pcSeconds);
      const auto bytes = toRecord(record.line, steps);
      processor.processRecord(bytes.data(), bytes.size());
      processor.discardReplies();
    }

    out << "Replay of " << options.logFile << ": " << records.size() << " records";
    if (skipped) out << ", " << skipped << " damaged lines skipped";
    out << "\n\n";
    // Order 0 is printed under the qualifying title and order 1 under the race title.
    printTable(out, "Квалификация", *session, 0, options.decimals);
    printTable(out, "Гонка", *session, 1, options.decimals);
  }
  setProgramFolder(previousFolder);
  return 0;
}

}  // namespace zz
