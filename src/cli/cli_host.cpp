#include "cli_host.hpp"

#include <pthread.h>
#include <unistd.h>

#include "commands.hpp"
#include "engine/text_work.hpp"
#include "terminal.hpp"

namespace xl::cli {

CliHost::CliHost(ProcessState& state, bool showReturned, bool everyAnswer)
    : state_(state), showReturned_(showReturned), everyAnswer_(everyAnswer) {}

CliHost::~CliHost() {
  FlushOutput();
}

void CliHost::ProgressAppended(const Text& line) {
  Show(line);
  ExitIfRequested();
}

void CliHost::AppendReturned(const Text& text) {
  if (showReturned_) Show(text);
  ExitIfRequested();
}

void CliHost::ProgressAppendedAsSent(const Text& line) {
  ShowAsSent(line);
  ExitIfRequested();
}

void CliHost::AppendReturnedAsSent(const Text& text) {
  if (showReturned_) ShowAsSent(text);
  ExitIfRequested();
}

void CliHost::Reason(const Text& line) {
  FlushOutput();
  PrintErr(GbkLinesForDisplay(line, &converter_));
  ExitIfRequested();
}

void CliHost::ShowLine(const Text& line) {
  Show(line);
}

void CliHost::ShowAsSent(std::string_view gbk) {
  std::lock_guard lock(outputMutex_);
  FlushLocked();
  const std::string utf8 = GbkLinesForDisplay(gbk, &converter_);
  PrintOut(ForeignReferencesToUtf8(utf8, converter_));
}

void CliHost::BackEndAnswer(const Text& text, bool /*failed*/) {
  // The engine asks for the answers of requests that succeeded only when
  // everyAnswer_ is set; a failed one is always shown.
  FlushOutput();
  PrintErr(GbkLinesForDisplay(text));
  ExitIfRequested();
}

void CliHost::Show(std::string_view gbk) {
  std::lock_guard lock(outputMutex_);
  // Terminal lines end in "\n". CR and LF never stand inside a two-byte
  // character, so dropping the CR of each "\r\n" before the conversion gives
  // what dropping it after would.
  for (std::size_t cr = gbk.find("\r\n"); cr != std::string_view::npos; cr = gbk.find("\r\n")) {
    pending_.append(gbk.substr(0, cr));
    gbk.remove_prefix(cr + 1);
  }
  pending_.append(gbk);
  pieceEnds_.push_back(pending_.size());
  // A line after a quiet spell goes out at once; within a busy one it waits
  // for the next write.
  if (Clock::now() - lastWrite_ >= kOutputEvery) FlushLocked();
}

void CliHost::FlushIfDue() {
  std::lock_guard lock(outputMutex_);
  if (!pending_.empty() && Clock::now() - lastWrite_ >= kOutputEvery) FlushLocked();
}

void CliHost::FlushOutput() const {
  std::lock_guard lock(outputMutex_);
  FlushLocked();
}

void CliHost::FlushLocked() const {
  lastWrite_ = Clock::now();
  if (pending_.empty()) return;
  // Usually all of it converts in one go; otherwise each piece on its own.
  bool valid = false;
  std::string utf8 = GbkForDisplay(pending_, &valid, &converter_);
  if (!valid) {
    utf8.clear();
    std::size_t from = 0;
    for (const std::size_t end : pieceEnds_) {
      utf8 +=
          GbkForDisplay(std::string_view(pending_).substr(from, end - from), nullptr, &converter_);
      from = end;
    }
  }
  pending_.clear();
  pieceEnds_.clear();
  PrintOut(utf8);
}

bool CliHost::StopRequested() const {
  ExitIfRequested();
  return state_.stopFlag.load() == 1;
}

void CliHost::ClearStop() {
  // A signal that came before the run started still counts: the run then
  // stops at its first stop test.
  if (stopSignal_.load() == 0) state_.stopFlag.store(0);
}

void CliHost::ProcessEvents() {
  ExitIfRequested();
  FlushIfDue();
}

void CliHost::WaitForEvents(std::chrono::milliseconds most) {
  ExitIfRequested();
  FlushOutput();  // nothing waits while we sleep
  {
    // Woken early by a new signal, so a stop or exit request is seen at once.
    std::unique_lock lock(mutex_);
    int seen = signalCount_.load();
    wake_.wait_for(lock, most, [this, seen] { return signalCount_.load() != seen; });
  }
  ExitIfRequested();
}

void CliHost::OnSignal(int signal) {
  int count = 0;
  {
    std::lock_guard lock(mutex_);
    count = ++signalCount_;
    if (count == 1) {
      stopSignal_.store(signal);
      state_.stopFlag.store(1);
    } else if (count == 2) {
      exitSignal_.store(signal);
    }
  }
  wake_.notify_all();
  state_.web.Wake();  // a request under way pumps its host now, not at its next slice
  {
    // The lines shown so far come before the message. Never waits: the
    // engine's thread may be stuck writing to a full pipe.
    std::unique_lock lock(outputMutex_, std::try_to_lock);
    if (lock.owns_lock()) FlushLocked();
  }
  if (count == 1) {
    Complain(U8(u8"收到停止请求，当前文章处理完后停止任务（再按一次 Ctrl-C 立即退出）"));
  } else if (count == 2) {
    Complain(U8(u8"立即退出"));
  } else {
    // The engine did not come back to its host; give up waiting for it.
    ::_exit(kExitSignalBase + signal);
  }
}

void CliHost::ExitIfRequested() const {
  int signal = exitSignal_.load();
  if (signal == 0) return;
  // Not inside a log write here: bring the file up to the progress text,
  // then end without unwinding a run that is under way.
  FlushOutput();
  if (!dryRun_) state_.log.Save();
  ::_exit(kExitSignalBase + signal);
}

void ShowWebReports(ProcessState& state, CliHost& host, bool verbose) {
  WebReports reports;
  // Also said when the session ends, after the host: the warning needs nothing of it.
  reports.cookieSaveFailed = [](const Text& message) {
    Complain(U8(u8"警告：") + GbkForDisplay(message));
  };
  if (verbose) {
    reports.requestFailed =
        state.failureRelay.Wrap([&host](const Text& address, const Text& reason) {
          host.ShowLine("请求失败：" + address + "  " + reason + "\r\n");
        });
  }
  state.web.SetReports(std::move(reports));
}

void BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);  // a closed terminal asks for a stop like SIGTERM
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(CliHost& host) : host_(host) {
  BlockStopSignals();
  // The watcher's own wake-up at its end, blocked before the thread starts so
  // it can only ever be taken by sigtimedwait.
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, kWakeSignal);
  pthread_sigmask(SIG_BLOCK, &wake, nullptr);
  sigemptyset(&set_);
  sigaddset(&set_, SIGINT);
  sigaddset(&set_, SIGTERM);
  sigaddset(&set_, SIGHUP);
  sigaddset(&set_, kWakeSignal);
  thread_ = std::thread([this] {
    while (!quit_.load()) {
      timespec slice{0, 100 * 1000 * 1000};
      int signal = sigtimedwait(&set_, nullptr, &slice);
      if (signal > 0 && signal != kWakeSignal) host_.OnSignal(signal);
    }
  });
}

// The signals stay blocked: one that arrives after the watcher ended must not
// kill the process with its default action while it reports and exits. The
// thread is woken rather than left to finish its slice, which every run
// would otherwise wait out at its end.
SignalWatcher::~SignalWatcher() {
  quit_.store(true);
  pthread_kill(thread_.native_handle(), kWakeSignal);
  thread_.join();
}

}  // namespace xl::cli
