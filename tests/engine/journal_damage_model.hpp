// A differential check of the publish journal under damage, shared by the
// unit test (seeded choices) and the fuzz target (choices from its input).
//
// One round: records are written with the journal's own calls (addresses
// with blanks, backslashes, line breaks, GBK and stray bytes), one byte range
// of the file is overwritten, inserted or deleted, or a record's head is
// rewritten so that its length reaches another line end, and a new journal
// reads the file. What must hold:
// - every record the damage left whole is still read: an address whose
//   records were all left whole has exactly the state they give (a doubt at
//   the same stage, begun at the same time; published; released), and one
//   with damaged records has the state of its last whole record or of a
//   damaged one after it (damaged bytes may still read as the same record);
// - nothing is made up: while any record is whole, no address that was never
//   written shows, as a doubt or as published;
// - damage that stops short of the end of the file is reported, unless all
//   it did was take out whole records, or it left nothing whole and a file
//   of the oldest version (records without a checksum) in its place;
// - the next record written, and the next compaction, lose nothing read.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/progress_log.hpp"
#include "engine/publish_journal.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl::journal_model {

// A number in [0, bound) (0 when bound is 0 or 1).
using Pick = std::function<std::size_t(std::size_t bound)>;

// Each record gets a time of its own, so a wrong one shows.
inline std::int64_t TickingClock() {
  static std::atomic<std::int64_t> tick{1600000000};
  return ++tick;
}

// A record as written: its call's arguments and its place in the file.
struct Written {
  char kind = 0;
  Text address;
  std::int64_t time = 0;
  std::int64_t sent = -1, total = -1;
  std::size_t start = 0, end = 0;
};

inline bool Unfinished(char kind) {
  return kind == 'U' || kind == 'S' || kind == 'T' || kind == 'D';
}

// What the records of one address add up to.
struct State {
  char kind = 0;  // 0: no record read
  std::int64_t time = 0;
  std::int64_t sent = -1, total = -1;
};

// A stage keeps the time of the Begin before it; a record after an outcome
// (or with none before it) starts the time afresh.
inline void Apply(State& state, const Written& record) {
  if (record.kind == 'U' || !Unfinished(state.kind)) state.time = record.time;
  state.kind = record.kind;
  state.sent = record.kind == 'D' ? record.sent : -1;
  state.total = record.kind == 'D' ? record.total : -1;
}

inline Text RandomAddress(const Pick& pick) {
  static constexpr std::string_view kPieces[] = {"http://h", "/",    ".html", " ",
                                                 "\\",       "\n",   "\\n",   "\r\n",
                                                 "\xC8\xD5", "\xB0", "@",     "U",
                                                 "P 3 ",     "0",    "12",    "abc",
                                                 "D@1,2,3 ", "\t",   "  ",    "\xD6\xD0\xCE\xC4"};
  constexpr std::size_t kCount = sizeof kPieces / sizeof kPieces[0];
  Text address;
  for (std::size_t n = pick(8); n > 0; --n) address += kPieces[pick(kCount)];
  return address;
}

// Bytes as damage leaves them: mostly what records are made of.
inline Text RandomBytes(const Pick& pick, std::size_t length) {
  static constexpr char kAlphabet[] = "0123456789 \n@,-UPFSTDabcdef\\nx\xB0\xA1";
  Text bytes;
  for (std::size_t i = 0; i < length; ++i) {
    bytes += pick(8) == 0 ? static_cast<char>(pick(256)) : kAlphabet[pick(sizeof kAlphabet - 1)];
  }
  return bytes;
}

inline Text Printable(std::string_view bytes) {
  Text out;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n\n";
    } else if (u < 0x20 || u >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

// The bytes [at, at + length) of the file replaced by `bytes`: an overwrite
// (as many bytes), an insert (length 0) or a delete (no bytes).
struct Damage {
  const char* kind = "";
  std::size_t at = 0;
  std::size_t length = 0;
  Text bytes;
};

// Where the address of the record starting at `start` begins (after the
// blank behind its length), in a file this version wrote.
inline std::size_t AddressStart(const Text& text, std::size_t start) {
  const std::size_t blank = text.find(' ', start);
  return text.find(' ', blank + 1) + 1;
}

// A record's head rewritten so that its address reaches the line end of
// that record, of a later one, or past the end of the file: as the version
// before wrote a record (" " length " ", no time), or keeping its time and
// giving it the length alone. Damage that once took records with it.
inline Damage Retargeted(const Pick& pick, const Text& original,
                         const std::vector<Written>& written) {
  const Written& record = written[pick(written.size())];
  std::size_t lineEnd = original.size() + 1 + pick(1000);
  if (pick(4) != 0) {
    std::vector<std::size_t> ends;
    for (const Written& other : written) {
      if (other.end >= record.end) ends.push_back(other.end - 1);
    }
    lineEnd = ends[pick(ends.size())];
  }
  const std::size_t addressAt = AddressStart(original, record.start);
  Damage damage;
  if (pick(2) == 0) {
    damage.kind = "head of the version before";
    damage.at = record.start + 1;
  } else {
    damage.kind = "length";
    damage.at = original.find(' ', record.start) + 1;
  }
  damage.length = addressAt - damage.at;
  // The address and the line end move together: the length is as before.
  const Text lead = damage.at == record.start + 1 ? " " : "";
  damage.bytes = lead + std::to_string(lineEnd - addressAt) + " ";
  return damage;
}

inline Damage RandomDamage(const Pick& pick, const Text& original,
                           const std::vector<Written>& written) {
  const std::size_t size = original.size();
  static constexpr std::size_t kLengths[] = {1, 1, 1, 2, 3, 5, 9, 17, 40};
  std::size_t length = kLengths[pick(sizeof kLengths / sizeof kLengths[0])];
  Damage damage;
  switch (size == 0 ? 1 : pick(7)) {
    case 0:
    case 1:
      damage.kind = "overwrite";
      damage.at = pick(size);
      damage.length = std::min(length, size - damage.at);
      damage.bytes = RandomBytes(pick, damage.length);
      break;
    case 2:
    case 3:
      damage.kind = "insert";
      damage.at = pick(size + 1);
      damage.bytes = RandomBytes(pick, length);
      break;
    case 4:
    case 5:
      damage.kind = "delete";
      damage.at = pick(size);
      damage.length = std::min(length, size - damage.at);
      break;
    default:
      damage = Retargeted(pick, original, written);
      break;
  }
  return damage;
}

inline Text Damaged(const Text& original, const Damage& damage) {
  Text out = original;
  out.replace(damage.at, damage.length, damage.bytes);
  return out;
}

// Whether the text is a file of the oldest version, records without a
// checksum ("U"/"P"/"F" " " length " " address "\n"), every byte of it:
// damage may leave one, and nothing tells it from the real thing.
inline bool OldestForm(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.size() - at < 5 || (text[at] != 'U' && text[at] != 'P' && text[at] != 'F') ||
        text[at + 1] != ' ') {
      return false;
    }
    std::size_t p = at + 2, length = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9' && p - at < 14; ++p) {
      length = length * 10 + static_cast<std::size_t>(text[p] - '0');
    }
    if (p == at + 2 || p >= text.size() || text[p] != ' ' || text.size() - p - 1 <= length ||
        text[p + 1 + length] != '\n') {
      return false;
    }
    at = p + 1 + length + 1;
  }
  return !text.empty();
}

// Whether the damage changed a byte of the record or split it.
inline bool Touched(const Written& record, const Damage& damage, const Text& original) {
  if (damage.length == 0) return damage.at > record.start && damage.at < record.end;
  if (damage.at >= record.end || damage.at + damage.length <= record.start) return false;
  if (damage.bytes.size() != damage.length) return true;
  for (std::size_t i = 0; i < damage.length; ++i) {
    const std::size_t at = damage.at + i;
    if (at >= record.start && at < record.end && original[at] != damage.bytes[i]) return true;
  }
  return false;
}

struct Seen {
  bool doubt = false;
  PublishJournal::DoubtEntry entry;
  bool published = false;
};

// Whether what was read of an address is what state says; time only when asked.
inline bool Matches(const Seen& seen, const State& state, bool withTime) {
  using Stage = PublishJournal::DoubtEntry::Stage;
  if (!Unfinished(state.kind)) {
    return !seen.doubt && seen.published == (state.kind == 'P');
  }
  if (!seen.doubt || seen.published) return false;
  if (withTime && seen.entry.time != state.time) return false;
  switch (state.kind) {
    case 'U':
      return seen.entry.stage == Stage::kWaiting;
    case 'S':
      return seen.entry.stage == Stage::kSending;
    case 'T':
      return seen.entry.stage == Stage::kSent;
    default:
      return seen.entry.bytesSent == state.sent && seen.entry.bytesToSend == state.total;
  }
}

inline bool SameEntries(const std::vector<PublishJournal::DoubtEntry>& a,
                        const std::vector<PublishJournal::DoubtEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].address != b[i].address || a[i].time != b[i].time || a[i].stage != b[i].stage ||
        a[i].bytesSent != b[i].bytesSent || a[i].bytesToSend != b[i].bytesToSend) {
      return false;
    }
  }
  return true;
}

// What one round saw, for a test that wants to know its rounds meant something.
struct RoundFacts {
  bool damaged = false;      // the file changed
  bool someWhole = false;    // a record was left whole
  bool someTouched = false;  // a record was damaged
  bool noted = false;        // the damage note was given
};

// One round in the directory dir (GBK name; its files publish.journal,
// check.log and compact.log are replaced). Returns "" when everything held,
// otherwise what did not, with the file before and after the damage.
// compact: the round ends with a compaction too (which waits for the disk).
inline Text CheckOnce(const Text& dir, const Pick& pick, bool compact,
                      RoundFacts* facts = nullptr) {
  const Text file = JoinPath(dir, "publish.journal");
  const Text checkLog = JoinPath(dir, "check.log");
  const Text compactLog = JoinPath(dir, "compact.log");
  for (const Text& name : {file, checkLog, compactLog}) {
    std::error_code ignored;
    std::filesystem::remove(OsPath(name), ignored);
  }

  // Written with the journal's own calls.
  std::vector<Text> addresses;
  for (std::size_t n = 1 + pick(5); n > 0; --n) addresses.push_back(RandomAddress(pick));
  std::vector<Written> written;
  {
    PublishJournal journal(file, &TickingClock);
    std::size_t size = 0;
    for (std::size_t n = 1 + pick(12); n > 0; --n) {
      Written record;
      record.address = addresses[pick(addresses.size())];
      bool ok = false;
      switch (pick(7)) {
        case 0:
        case 1:
          record.kind = 'U';
          ok = journal.Begin(record.address);
          break;
        case 2:
          record.kind = 'S';
          ok = journal.Sending(record.address);
          break;
        case 3:
          record.kind = 'T';
          ok = journal.Sent(record.address);
          break;
        case 4: {
          static constexpr std::int64_t kCounts[] = {-1, 0, 7, 512, 70000};
          record.kind = 'D';
          record.sent = kCounts[pick(5)];
          record.total = kCounts[pick(5)];
          ok = journal.Doubt(record.address, record.sent, record.total);
          break;
        }
        default:
          record.kind = pick(2) == 0 ? 'P' : 'F';
          ok = journal.Finish(record.address, record.kind == 'P');
          break;
      }
      if (!ok) return "writing failed: " + journal.LastError();
      std::error_code error;
      record.start = size;
      record.end = size = std::filesystem::file_size(OsPath(file), error);
      written.push_back(std::move(record));
    }
  }
  const Text original = ReadWholeFile(file);
  if (original.size() != written.back().end) return "the records are not all in the file";
  // Each time as written, after the time mark.
  for (Written& record : written) record.time = std::stoll(original.substr(record.start + 2, 12));

  const Damage damage = RandomDamage(pick, original, written);
  const Text damaged = Damaged(original, damage);
  {
    // A new file, not one cut to nothing and written again, which some file
    // systems take as a cue to wait for the disk.
    std::error_code ignored;
    std::filesystem::remove(OsPath(file), ignored);
    std::ofstream out(OsPath(file), std::ios::binary);
    out.write(damaged.data(), static_cast<std::streamsize>(damaged.size()));
  }

  std::vector<bool> touched;
  bool someWhole = false, someTouched = false;
  for (const Written& record : written) {
    touched.push_back(Touched(record, damage, original));
    (touched.back() ? someTouched : someWhole) = true;
  }

  PublishJournal reread(file);
  const std::vector<PublishJournal::DoubtEntry> entries = reread.DoubtEntries();
  const Text note = reread.TakeDamageNote();
  ProgressLog log(checkLog);
  log.Load();
  reread.Reconcile(log, false);

  Text failures;
  const auto fail = [&](const Text& what) { failures += what + "\n"; };

  // Address by address.
  std::unordered_set<Text> known;
  std::size_t publishedBytes = 0;
  for (const Text& address : addresses) {
    if (!known.insert(address).second) continue;
    Seen seen;
    for (const PublishJournal::DoubtEntry& entry : entries) {
      if (entry.address != address) continue;
      if (seen.doubt) fail("listed twice: " + Printable(address));
      seen.doubt = true;
      seen.entry = entry;
    }
    seen.published = log.IsPublished(address);
    if (seen.published) publishedBytes += PublishedLogLine(address).size();

    State whole;  // from the records left whole
    bool anyTouched = false;
    std::vector<State> later;  // a damaged record after the last whole one, read after all
    for (std::size_t i = 0; i < written.size(); ++i) {
      if (written[i].address != address) continue;
      if (!touched[i]) {
        Apply(whole, written[i]);
        later.clear();
        continue;
      }
      anyTouched = true;
      State alone;
      Apply(alone, written[i]);
      later.push_back(alone);
    }
    bool ok = false;
    if (!anyTouched) {
      ok = Matches(seen, whole, true);
    } else {
      ok = whole.kind == 0 ? !seen.doubt && !seen.published : Matches(seen, whole, false);
      for (const State& state : later) ok = ok || Matches(seen, state, false);
    }
    if (!ok) {
      fail("address " + Printable(address) + ": read as " +
           (seen.doubt ? "doubt " + DoubtStageText(seen.entry) + " begun " +
                             std::to_string(seen.entry.time)
                       : Text(seen.published ? "published" : "nothing")) +
           "; its records left whole end in '" + Text(1, whole.kind ? whole.kind : '-') +
           "' begun " + std::to_string(whole.time) + (anyTouched ? " (some damaged)" : ""));
    }
  }
  if (someWhole) {
    for (const PublishJournal::DoubtEntry& entry : entries) {
      if (known.count(entry.address) == 0) fail("made up doubt: " + Printable(entry.address));
    }
    if (log.WholeText().size() != publishedBytes) {
      fail("made up published lines: " + Printable(log.WholeText()));
    }
  }

  // Reported, unless the damage reached the end of the file (where a record
  // cut short looks the same), left a file of the oldest version, or took
  // out whole records only.
  bool mayBeSilent = damaged == original || damage.at + damage.length == original.size() ||
                     (!someWhole && OldestForm(damaged));
  for (std::size_t first = 0; first < written.size() && !mayBeSilent; ++first) {
    for (std::size_t last = first; last < written.size() && !mayBeSilent; ++last) {
      Text rest = original;
      rest.erase(written[first].start, written[last].end - written[first].start);
      mayBeSilent = rest == damaged;
    }
  }
  if (note.empty() && !mayBeSilent) fail("damage not reported");

  // The next record goes after what was read and takes nothing with it; the
  // compaction after it keeps every doubt.
  const Text next = "http://fuzz/next.html";
  {
    PublishJournal journal(file, &TickingClock);
    if (!journal.Begin(next)) fail("the next record was not written: " + journal.LastError());
  }
  std::vector<PublishJournal::DoubtEntry> withNext;
  {
    PublishJournal again(file);
    withNext = again.DoubtEntries();
    std::vector<PublishJournal::DoubtEntry> before(withNext.begin(),
                                                   withNext.end() - (withNext.empty() ? 0 : 1));
    if (withNext.empty() || withNext.back().address != next || !SameEntries(before, entries)) {
      fail("the next record lost or changed what was read");
    }
    ProgressLog logOnDisk(compactLog);
    logOnDisk.Load();
    if (compact && !again.Reconcile(logOnDisk, true)) {
      fail("compaction failed: " + again.LastError());
    }
  }
  if (compact) {
    PublishJournal compacted(file);
    if (!SameEntries(compacted.DoubtEntries(), withNext)) fail("the compaction lost a doubt");
    if (!compacted.TakeDamageNote().empty()) fail("damage left after the compaction");
  }

  if (facts != nullptr) *facts = {damaged != original, someWhole, someTouched, !note.empty()};
  if (failures.empty()) return failures;
  return failures + "damage: " + damage.kind + " at " + std::to_string(damage.at) + " length " +
         std::to_string(damage.length) + " bytes " + Printable(damage.bytes) + "\n--- written:\n" +
         Printable(original) + "\n--- damaged:\n" + Printable(damaged) + "\n";
}

}  // namespace xl::journal_model
