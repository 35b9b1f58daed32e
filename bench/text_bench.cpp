// Character-aware scans over 10 MB of GBK, against plain memmem on the
// same bytes. Prints each scan's throughput as a ratio to memmem at the end.
#include <benchmark/benchmark.h>
#include <string.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "cpu_time_reporter.hpp"
#include "text/text.hpp"

namespace {

// 10 MiB (10 << 20 = 10,485,760 bytes); Page() and TextLines() stop growing once they reach it, so
// both end slightly longer.
constexpr size_t kPageSize = 10 << 20;
const std::string kMarker = "<div id=\"footer\">";
// The marker in other letter case, so only a case-folding search can match it in the page.
const std::string kMarkerUpper = "<DIV ID=\"Footer\">";
const std::string kKeyword = "\xB9\xD8\xBC\xFC\xB4\xCA";  // a three-character keyword
// Never written into either text, so every search for it reads all the bytes.
const std::string kAbsent = "<div id=\"nothing\">";

// A GBK article page: markup, paragraphs of two-byte characters (some with
// trail bytes in the ASCII range), links, the keyword now and then, and the
// marker close to the end.
const std::string& Page() {
  static const std::string page = [] {
    // Fixed seed: every run builds the same bytes, so results can be compared across runs.
    std::mt19937 rng(42);
    std::string p = "<html><head><title>t</title></head><body>\r\n";
    p.reserve(kPageSize + 4096);
    bool markerPlaced = false;
    while (p.size() < kPageSize) {
      // Placed once, when the page passes kPageSize - kPageSize / 200 = 10,433,332 bytes, i.e. in
      // its last half percent, so finding it means scanning nearly the whole page.
      if (!markerPlaced && p.size() > kPageSize - kPageSize / 200) {
        p += kMarker;
        markerPlaced = true;
      }
      // Cases 0 and 1 each take a quarter of the items; the remaining half are paragraphs.
      switch (rng() % 4) {
        case 0:
          p += "<a href=\"/news/2024/" + std::to_string(rng() % 100000) +
               ".html\" target=\"_blank\">";
          break;
        case 1:
          p += "</a><br>\r\n";
          break;
        default:
          p += "<p class=\"text\">";
          for (int i = 0, n = 20 + int(rng() % 80); i < n; ++i) {
            if (rng() % 8 == 0) {
              // Lead 0x81 to 0xA0 with trail 0x40 to 0x7E: the trail byte can equal an ASCII byte,
              // so matching byte by byte and matching character by character can differ here.
              p.push_back(char(0x81 + rng() % 0x20));  // extension area: trail may be ASCII
              p.push_back(char(0x40 + rng() % 0x3F));
            } else {
              // Lead 0xB0 to 0xEF, trail 0xA1 to 0xFE: both bytes are high.
              p.push_back(char(0xB0 + rng() % 0x40));
              p.push_back(char(0xA1 + rng() % 0x5E));
            }
          }
          if (rng() % 20 == 0) p += kKeyword;
          p += "</p>\r\n";
      }
    }
    p += "</body></html>\r\n";
    return p;
  }();
  return page;
}

// Lines of two-byte characters, each ending in a full stop before CR LF, as
// in an article's text: every line break follows a high byte.
const std::string& TextLines() {
  static const std::string text = [] {
    std::mt19937 rng(7);
    std::string t;
    t.reserve(kPageSize + 256);
    while (t.size() < kPageSize) {
      for (int i = 0, n = 10 + int(rng() % 60); i < n; ++i) {
        t.push_back(char(0xB0 + rng() % 0x40));
        t.push_back(char(0xA1 + rng() % 0x5E));
      }
      // Two high bytes right before every CR LF, so each line break directly follows the trail
      // byte of a character.
      t += "\xA1\xA3\r\n";
    }
    return t;
  }();
  return text;
}

// Uses Page()'s size, so it fits only benchmarks that scan Page(); the TextLines() ones set their
// own byte count.
void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Page().size()));
}

void BM_MemmemMarker(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) {
    benchmark::DoNotOptimize(memmem(page.data(), page.size(), kMarker.data(), kMarker.size()));
  }
  SetBytes(state);
}

void BM_FindMarker(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) benchmark::DoNotOptimize(xl::Find(page, kMarker));
  SetBytes(state);
}

void BM_FindMarkerIgnoreCase(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) benchmark::DoNotOptimize(xl::Find(page, kMarkerUpper, 1, true));
  SetBytes(state);
}

// With no match memmem reads the whole page, which makes this the baseline for scans that always
// run to the end.
void BM_MemmemAbsent(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) {
    benchmark::DoNotOptimize(memmem(page.data(), page.size(), kAbsent.data(), kAbsent.size()));
  }
  SetBytes(state);
}

void BM_ReplaceAllKeyword(benchmark::State& state) {
  const std::string& page = Page();
  // Builds a new string each iteration, replacing the keyword wherever a paragraph drew it (one
  // paragraph in twenty on average).
  for (auto _ : state) benchmark::DoNotOptimize(xl::ReplaceAll(page, kKeyword, "<b>k</b>"));
  SetBytes(state);
}

void BM_ReplaceAllAbsent(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) benchmark::DoNotOptimize(xl::ReplaceAll(page, kAbsent, "x"));
  SetBytes(state);
}

void BM_SplitLines(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) benchmark::DoNotOptimize(xl::Split(page, "\r\n"));
  SetBytes(state);
}

// Baseline for the TextLines() split, over the same bytes.
void BM_MemmemAbsentInLines(benchmark::State& state) {
  const std::string& text = TextLines();
  for (auto _ : state) {
    benchmark::DoNotOptimize(memmem(text.data(), text.size(), kAbsent.data(), kAbsent.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_SplitLinesEndingInCharacters(benchmark::State& state) {
  const std::string& text = TextLines();
  for (auto _ : state) benchmark::DoNotOptimize(xl::Split(text, "\r\n"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same split with each scan this CPU has, widest last.
void BM_SplitLinesAt(benchmark::State& state) {
  // The argument 0 to 3 from DenseRange is taken as a level; the comparison relies on levels being
  // ordered, so any level above what BestSplitLevel() reports is skipped rather than run.
  const auto level = static_cast<xl::detail::SplitLevel>(state.range(0));
  if (level > xl::detail::BestSplitLevel()) {
    state.SkipWithError("not on this CPU");
    return;
  }
  const std::string& page = Page();
  for (auto _ : state)
    benchmark::DoNotOptimize(xl::detail::SplitWithLevel(page, "\r\n", -1, level));
  SetBytes(state);
}

BENCHMARK(BM_MemmemMarker);
BENCHMARK(BM_FindMarker);
BENCHMARK(BM_FindMarkerIgnoreCase);
BENCHMARK(BM_MemmemAbsent);
BENCHMARK(BM_ReplaceAllKeyword);
BENCHMARK(BM_ReplaceAllAbsent);
BENCHMARK(BM_SplitLines);
// Registers BM_SplitLinesAt/0 through /3, the names that main's table looks up.
BENCHMARK(BM_SplitLinesAt)->DenseRange(0, 3);
BENCHMARK(BM_MemmemAbsentInLines);
BENCHMARK(BM_SplitLinesEndingInCharacters);

}  // namespace

int main(int argc, char** argv) {
  xl::bench::CpuTimeReporter reporter;
  // The reporter keeps each benchmark's time under its name; a failed run exits with 1 before any
  // ratio is printed.
  if (!xl::bench::RunBenchmarks(argc, argv, reporter)) return 1;

  // Throughput ratio = memmem time / scan time over the same bytes (1.0 = as fast).
  // Replace all and split also build their result, which memmem does not.
  const struct {
    const char* scan;
    const char* baseline;
    const char* label;
  } ratios[] = {
      {"BM_FindMarker", "BM_MemmemMarker", "find (hit near the end)"},
      {"BM_FindMarkerIgnoreCase", "BM_MemmemMarker", "find ignoring case"},
      {"BM_ReplaceAllKeyword", "BM_MemmemAbsent", "replace all (keyword, ~1 in 10 KB)"},
      {"BM_ReplaceAllAbsent", "BM_MemmemAbsent", "replace all (no match)"},
      {"BM_SplitLines", "BM_MemmemAbsent", "split at CR LF"},
      {"BM_SplitLinesAt/0", "BM_MemmemAbsent", "  the same, plain code"},
      {"BM_SplitLinesAt/1", "BM_MemmemAbsent", "  the same, SSE2"},
      {"BM_SplitLinesAt/2", "BM_MemmemAbsent", "  the same, AVX2"},
      {"BM_SplitLinesAt/3", "BM_MemmemAbsent", "  the same, AVX-512"},
      {"BM_SplitLinesEndingInCharacters", "BM_MemmemAbsentInLines",
       "split at CR LF after a character"},
  };
  // Page().size() is a little over kPageSize because generation overshoots and the closing tags
  // follow.
  std::printf("\nPage: %zu bytes of GBK. Throughput as a ratio to memmem on the same bytes:\n",
              Page().size());
  for (const auto& r : ratios) {
    const auto scan = reporter.times.find(r.scan);
    const auto base = reporter.times.find(r.baseline);
    // A row is printed only when both names have a recorded time.
    if (scan == reporter.times.end() || base == reporter.times.end()) continue;
    // Baseline time over scan time: memmem at 2 ms against a scan at 4 ms prints 0.50; above 1.00
    // the scan is faster.
    std::printf("  %-38s %.2f\n", r.label, base->second / scan->second);
  }
  return 0;
}
