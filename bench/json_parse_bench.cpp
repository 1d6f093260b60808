// Speed of the JSON wrapper on a shop document, best of several runs: parsing
// in place (the server's read of data.json) and from a copy (request bodies),
// and writing it back with its keys sorted (what a save writes) or as stored.
//
//   json_parse_bench FILE [RUNS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/json.hpp"
#include "platform/files.hpp"

using namespace merkabo;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  auto content = platform::readWholeFile(argv[1]);
  if (!content || !*content) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const std::string& text = **content;
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  double best_insitu = 1e300;
  double best_copy = 1e300;
  for (int run = 0; run < runs; ++run) {
    std::string buffer = text;
    json::Document document;
    const auto start = Clock::now();
    if (auto parsed = json::parseInSitu(document, buffer); !parsed) {
      std::fprintf(stderr, "%s\n", parsed.error().c_str());
      return 1;
    }
    best_insitu = std::min(best_insitu, ms(Clock::now() - start));
    const auto copy_start = Clock::now();
    auto copied = json::parse(text);
    if (!copied) {
      std::fprintf(stderr, "%s\n", copied.error().c_str());
      return 1;
    }
    best_copy = std::min(best_copy, ms(Clock::now() - copy_start));
  }
  std::printf("%.1f MB: in place %.1f ms, from a copy %.1f ms (best of %d)\n", text.size() / 1e6, best_insitu,
              best_copy, runs);
  auto document = json::parse(text);
  if (!document) return 1;
  for (const auto order : {json::KeyOrder::Sorted, json::KeyOrder::AsStored}) {
    double best = 1e300;
    for (int run = 0; run < runs; ++run) {
      json::Buffer out;
      out.Reserve(text.size() + text.size() / 16);
      const auto start = Clock::now();
      if (auto written = json::write(*document, order, out); !written) return 1;
      best = std::min(best, ms(Clock::now() - start));
    }
    std::printf("written %s: %.1f ms\n", order == json::KeyOrder::Sorted ? "with sorted keys" : "as stored", best);
  }
  return 0;
}
