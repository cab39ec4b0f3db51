#include "decoder/TPassingMonitor.h"

#include <cstdio>

#include "decoder/TDataProcessor.h"

namespace zz {

void TPassingMonitor::record(Entry entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entry.sequence = ++recorded_;
  entries_.push_back(entry);
  if (entries_.size() > kCapacity) entries_.pop_front();
}

std::vector<TPassingMonitor::Entry> TPassingMonitor::newestFirst(size_t count) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Entry> out;
  out.reserve(std::min(count, entries_.size()));
  for (auto it = entries_.rbegin(); it != entries_.rend() && out.size() < count; ++it) {
    out.push_back(*it);
  }
  return out;
}

uint64_t TPassingMonitor::recorded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recorded_;
}

std::string TPassingMonitor::sourceText(uint64_t source) {
  if (source == TDataProcessor::kSourceSerial) return "кабель";
  if ((source >> 32) == 2) {
    const auto ip = static_cast<uint32_t>(source);
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
                  ip & 0xFF);
    return text;
  }
  return std::string();
}

}  // namespace zz
