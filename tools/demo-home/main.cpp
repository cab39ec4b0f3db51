// zz-demo-home: prepares a fresh program folder for the demo, so a newcomer
// sees named karts and heats that start and finish by themselves.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "storage/TDatabaseProvider.h"

namespace {

const char* kUsage = R"(Usage: zz-demo-home HOME [--karts N] [--first-transponder T]

Creates the database in HOME (a new, empty folder) with N karts (8) carrying
the decoder simulator's transponders T, T+1, ... (1001), and sets the
preferences of a demo track: a heat starts at the first crossing, runs for
3 minutes and finishes by itself; the next crossing 10 s later starts the
next heat.
)";

// Kart models of the demo track, numbered from 1.
const char* const kModels[] = {"Sodi RT8", "Birel N35", "Tony 401", "CRG Road Rebel",
                               "Praga Dragon", "Kosmic Mercury", "OTK Tonykart", "Energy"};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string home = argv[1];
  int karts = 8;
  int firstTransponder = 1001;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--karts" && value > 0 && value <= 99) {
      karts = value;
    } else if (option == "--first-transponder" && value > 0 && value < 0xFFFE) {
      firstTransponder = value;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(home, ec);

  zz::TDatabaseProviderOptions options;
  options.basePath = home;
  options.progress = [](const std::string& text) { std::printf("%s\n", text.c_str()); };
  zz::TDatabaseProvider provider(nullptr, std::move(options));
  if (provider.status() != 0) {
    std::fprintf(stderr, "zz-demo-home: the database did not start: %s\n",
                 provider.failureReason().c_str());
    return 1;
  }
  constexpr int kModelCount = sizeof kModels / sizeof kModels[0];
  for (int i = 0; i < karts; ++i) {
    const int result = provider.addKart(kModels[i % kModelCount], firstTransponder + i, i + 1);
    if (result != 0) {
      std::fprintf(stderr, "zz-demo-home: kart %d not added (%d)\n", i + 1, result);
      return 1;
    }
  }
  const std::vector<std::pair<const char*, const char*>> preferences = {
      {"autostart", "1"},     {"as_timeout", "60"}, {"auto_finish", "yes"},
      {"limit_type", "time"}, {"limit_time", "3"},  {"clstimeout", "60"}};
  for (const auto& [key, value] : preferences) {
    if (provider.setPreference(key, value) != 0) {
      std::fprintf(stderr, "zz-demo-home: preference %s not stored\n", key);
      return 1;
    }
  }
  std::printf("demo home ready: %s (%d karts, transponders %d-%d)\n", home.c_str(), karts,
              firstTransponder, firstTransponder + karts - 1);
  return 0;
}
