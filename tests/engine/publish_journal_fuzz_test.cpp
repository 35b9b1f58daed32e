// The publish journal against a model under random damage: two thousand
// journals written with the journal's own calls, each damaged in one byte
// range and read again (journal_damage_model.hpp says what must hold). The
// seeds are fixed, so a failure comes back with the same round.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "journal_damage_model.hpp"
#include "text/paths.hpp"

namespace xl {
namespace {

namespace fs = std::filesystem;

TEST(JournalFuzzTest, EveryRecordTheDamageLeftWholeIsStillRead) {
  std::string tmpl = (fs::temp_directory_path() / "xl-journal-fuzz-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path dir = tmpl;
  constexpr int kRounds = 2000;
  int failures = 0;
  int damagedWithSomeWhole = 0, touchedWithSomeWhole = 0, noted = 0;
  for (int seed = 1; seed <= kRounds && failures < 3; ++seed) {
    std::mt19937 random(static_cast<unsigned>(seed));
    const journal_model::Pick pick = [&random](std::size_t bound) -> std::size_t {
      return bound <= 1 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random);
    };
    journal_model::RoundFacts facts;
    // One round in 25 compacts too: a compaction waits for the disk.
    const Text failure = journal_model::CheckOnce(GbkName(dir), pick, seed % 25 == 0, &facts);
    if (!failure.empty()) {
      ++failures;
      ADD_FAILURE() << "seed " << seed << ":\n" << failure;
    }
    damagedWithSomeWhole += facts.damaged && facts.someWhole ? 1 : 0;
    touchedWithSomeWhole += facts.someTouched && facts.someWhole ? 1 : 0;
    noted += facts.noted ? 1 : 0;
  }
  fs::remove_all(dir);
  // The rounds were about something: most damaged a journal that kept
  // records worth checking, many damaged a record beside them.
  EXPECT_GT(damagedWithSomeWhole, kRounds / 2);
  EXPECT_GT(touchedWithSomeWhole, kRounds / 4);
  EXPECT_GT(noted, kRounds / 2);
}

}  // namespace
}  // namespace xl
