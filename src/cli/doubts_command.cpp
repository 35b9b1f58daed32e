// doubts: the articles whose publish result is unknown (a run ended during
// their POST), which runs do not post again until the user says: released
// (--retry, the next run posts them again) or marked published (--done,
// never posted again), all of them or the ones named.
#include <ctime>
#include <set>

#include "commands.hpp"
#include "engine/process_state.hpp"
#include "engine/run_dir_lock.hpp"
#include "store/task_store.hpp"
#include "terminal.hpp"

namespace xl::cli {
namespace {

using Entry = PublishJournal::DoubtEntry;

// The address on one line: control characters (a line break, a tab) shown
// as "\n", "\t", "\xHH". Named in that form, a doubt is found all the same.
std::string ListedAddress(const Text& address) {
  Text shown;
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      constexpr char kHex[] = "0123456789ABCDEF";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return GbkForDisplay(shown);
}

// Local time "YYYY-MM-DD HH:MM:SS"; a record of an older version has none.
std::string BegunAt(std::int64_t time) {
  if (time <= 0) return U8(u8"时间不明");
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm local{};
  char text[32];
  if (::localtime_r(&t, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return U8(u8"时间不明");
  }
  return text;
}

// One line a doubt: address, when its publishing began, how far its POST
// got; separated by tabs.
std::string Listing(const std::vector<Entry>& entries) {
  std::string out;
  for (const Entry& entry : entries) {
    out += ListedAddress(entry.address) + "\t" + BegunAt(entry.time) + "\t" +
           GbkForDisplay(DoubtStageText(entry)) + "\n";
  }
  return out;
}

// The doubts the user named (UTF-8, as listed or as the address itself), in
// the order they were begun; false, naming the first that is none, when one
// is not in doubt.
bool Named(const std::vector<Entry>& entries, const std::vector<std::string>& addresses,
           std::vector<Entry>* named) {
  std::set<std::size_t> chosen;
  for (const std::string& given : addresses) {
    const Text gbk = Utf8ToGbkText(given);
    bool found = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].address == gbk || ListedAddress(entries[i].address) == given) {
        chosen.insert(i);
        found = true;
      }
    }
    if (!found) {
      Complain(U8(u8"这篇文章不在发布结果未知的文章中：") + given +
               U8(u8"（用 xinglan-cli doubts 列出它们），未作任何改动"));
      return false;
    }
  }
  for (const std::size_t i : chosen) named->push_back(entries[i]);
  return true;
}

std::vector<Text> AddressesOf(const std::vector<Entry>& entries) {
  std::vector<Text> addresses;
  for (const Entry& entry : entries) addresses.push_back(entry.address);
  return addresses;
}

}  // namespace

int DoubtsCommand(const Text& runDir, const DoubtsOptions& options) {
  const bool changes = options.action != DoubtsOptions::Action::kList;
  ProcessState state(runDir);
  // The journal lies in User/ beside the login data: a folder left open by
  // an older version is narrowed here too, as where the database is opened.
  std::string reason;
  if (!NarrowUserFolder(state.runDir, &reason)) {
    Complain(U8(u8"警告：无法把 User 目录设为仅本人可读写：") + reason);
  }
  // Releasing and marking write the journal (and 日志.log), which only the
  // run directory's owner may do; listing reads it as it stands.
  RunDirLock lock;
  if (changes) {
    const RunDirLock::Outcome outcome = lock.Acquire(runDir, RunDirLock::Holder::kDoubts);
    if (outcome != RunDirLock::Outcome::kHeld) {
      Complain(GbkForDisplay(lock.Message()));
      return outcome == RunDirLock::Outcome::kBusy ? kExitBusy : kExitRefused;
    }
  }
  // A journal that cannot be read (no permission, a pipe or a device in its
  // place) lists nothing: its doubts are unknown, not none.
  if (!state.journal.Load()) {
    Complain(GbkForDisplay("发布记录无法读取：" + state.journal.LoadError()));
    return kExitRecordFailed;
  }
  // A damaged record may have been an article in doubt: the user hears of
  // it before deciding about the others.
  if (Text note = state.journal.TakeDamageNote(); !note.empty()) {
    if (note.ends_with("\r\n")) note.resize(note.size() - 2);
    Complain(U8(u8"警告：") + GbkForDisplay(note));
  }
  const std::vector<Entry> entries = state.journal.DoubtEntries();
  ::tzset();  // the times in the zone TZ names
  std::vector<Entry> chosen;
  if (options.addresses.empty()) {
    chosen = entries;
  } else if (!Named(entries, options.addresses, &chosen)) {
    return kExitNoTask;
  }
  // The doubts concerned first: when they cannot be shown, nothing is done.
  if (!PrintResult(Listing(chosen))) return kExitRefused;

  switch (options.action) {
    case DoubtsOptions::Action::kList:
      if (!entries.empty()) {
        Complain(U8(u8"以上 ") + std::to_string(entries.size()) +
                 U8(u8" 篇文章的发布结果未知，运行时不会发布它们。请到网站上核对："
                    u8"没有发布的，用 xinglan-cli doubts --retry 地址… 让下次运行重新发布；"
                    u8"已经发布的，用 xinglan-cli doubts --done 地址… 记为发布成功"));
      }
      return kExitOk;
    case DoubtsOptions::Action::kRetry: {
      const bool released = options.addresses.empty()
                                ? state.journal.ReleaseDoubts()
                                : state.journal.ReleaseDoubts(AddressesOf(chosen));
      if (!released) {
        Complain(GbkForDisplay("无法改写发布记录：" + state.journal.LastError()));
        return kExitRefused;
      }
      if (!chosen.empty()) {
        Complain(U8(u8"以上 ") + std::to_string(chosen.size()) +
                 U8(u8" 篇文章下次运行时将重新发布（如果它们其实已经发布，会重复发布）"));
      }
      return kExitOk;
    }
    case DoubtsOptions::Action::kDone:
      break;
  }
  // Their published lines go into the history, whose whole text is needed
  // to append to it.
  if (!state.log.Load()) {
    Complain(GbkForDisplay("运行记录无法读取：" + state.log.LoadError()));
    return kExitRecordFailed;
  }
  if (!state.journal.MarkPublished(AddressesOf(chosen), state.log)) {
    Complain(GbkForDisplay("无法记为发布成功：" + state.journal.LastError()));
    return kExitRecordFailed;
  }
  Complain(U8(u8"以上 ") + std::to_string(chosen.size()) +
           U8(u8" 篇文章已记为发布成功（没有发送），日志.log 中已写入它们的发布成功行，"
              u8"以后运行不会再发布它们"));
  return kExitOk;
}

}  // namespace xl::cli
