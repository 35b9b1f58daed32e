// CliHost: the command-line runner's RunHost, and SignalWatcher, which turns
// Ctrl-C (SIGINT), SIGTERM and SIGHUP (the terminal closed) into stop and
// exit requests.
//
// Threading: the engine calls CliHost on the thread that runs the task; the
// watcher thread only calls OnSignal. Signals are taken by sigwait on the
// watcher thread (they are blocked everywhere else), so nothing runs in an
// asynchronous signal context.
//
// Standard output: progress lines (and, verbose, the returned text) are
// gathered and written together, at most kOutputEvery apart: a line waits no
// longer than that, since the engine calls its host every few milliseconds
// during requests and waits, and whatever was gathered is written before the
// host waits, before anything goes to standard error, and before an exit.
// A run of many quick articles then costs a few writes a second, not four
// per article.
//
// Exit at once (second signal): the request is honoured at the next call the
// engine makes into the host. The engine never calls its host while it is
// writing 日志.log, so at that point the file is a complete text; the host
// saves the lines appended since and ends the process. An exit inside a POST
// leaves that article in doubt (the publish journal recorded it as under
// way before the POST went out), so it is neither forgotten nor posted twice.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/process_state.hpp"
#include "engine/run_host.hpp"
#include "text/encoding.hpp"

namespace xl::cli {

class CliHost final : public RunHost {
 public:
  // showReturned: also print the returned-text lines (the tags' values and
  // what would be posted: a full dry run). everyAnswer: print the back end's
  // answer to every login and publish, not only to failed ones.
  CliHost(ProcessState& state, bool showReturned, bool everyAnswer = false);
  // Writes what is still gathered.
  ~CliHost() override;
  // A dry run: an exit at once leaves 日志.log untouched.
  void SetDryRun(bool dryRun) { dryRun_ = dryRun; }

  void ProgressAppended(const Text& line) override;
  void AppendReturned(const Text& text) override;
  bool ShowsReturned() const override { return showReturned_; }
  // Foreign-character references shown as the characters.
  void ProgressAppendedAsSent(const Text& line) override;
  void AppendReturnedAsSent(const Text& text) override;
  // On standard error, after the lines gathered so far.
  void Reason(const Text& line) override;
  // A line (GBK) for standard output whatever the returned text shows: a
  // request failure of -v.
  void ShowLine(const Text& line);
  // On standard error, after the lines gathered so far.
  void BackEndAnswer(const Text& text, bool failed) override;
  bool ShowsEveryAnswer() const override { return everyAnswer_; }
  void SetStatus(const Text&) override {}
  bool StopRequested() const override;
  void ClearStop() override;
  void ProcessEvents() override;
  void WaitForEvents(std::chrono::milliseconds most) override;

  // From the watcher thread: first signal = stop at the next stop test,
  // second = exit at once, third = exit without waiting for a safe point.
  void OnSignal(int signal);
  // The signal that asked for the stop, 0 when none did.
  int StopSignal() const { return stopSignal_.load(); }

  // Writes what was gathered for standard output. Called before a command
  // says something on standard error, so the two keep their order.
  void FlushOutput() const;

  // Longest time gathered output waits for its write.
  static constexpr std::chrono::milliseconds kOutputEvery{50};

 private:
  using Clock = std::chrono::steady_clock;
  // Gathers GBK text (complete lines) for standard output; written at once
  // when the last write is kOutputEvery old.
  void Show(std::string_view gbk);
  // Writes what is gathered, then gbk with foreign-character references as
  // the characters.
  void ShowAsSent(std::string_view gbk);
  // Writes the gathered text when the last write is kOutputEvery old.
  void FlushIfDue();
  // FlushOutput with outputMutex_ held.
  void FlushLocked() const;
  // Ends the process when an exit was requested (only between engine steps).
  void ExitIfRequested() const;

  ProcessState& state_;
  bool showReturned_;
  bool everyAnswer_;
  bool dryRun_ = false;
  // The gathered output: GBK text, and where each piece given to Show ends
  // (a piece holding a broken character is shown on its own, as it would
  // have been had it been written at once). Guarded by outputMutex_, which
  // the watcher thread only tries to take, so a write stuck on a full pipe
  // never holds up a signal.
  // Mutable: a stop test that ends the process writes it first.
  mutable std::mutex outputMutex_;
  mutable Text pending_;
  mutable std::vector<std::size_t> pieceEnds_;
  mutable Clock::time_point lastWrite_{};
  mutable TextConverter converter_;  // progress and returned text for the terminal
  std::atomic<int> signalCount_{0};
  std::atomic<int> stopSignal_{0};
  std::atomic<int> exitSignal_{0};
  mutable std::mutex mutex_;
  std::condition_variable wake_;
};

// What the web session reports reaches the terminal: a cookie file that
// cannot be saved as a warning on standard error; with verbose, why a
// request got no response, among the returned text (through the state's
// relay, so a fetch made ahead reports when the run uses it). Call it before
// the first request; host must stay alive for as long as requests are made.
void ShowWebReports(ProcessState& state, CliHost& host, bool verbose);

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and every thread it
// starts later; call it before anything may start a thread.
void BlockStopSignals();

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread (and so in every
// thread it starts later) and hands them to host.OnSignal from a thread of its own.
// Create it before any other thread exists; the signals stay blocked after.
class SignalWatcher {
 public:
  explicit SignalWatcher(CliHost& host);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  // Ends the watcher's wait when it is destroyed; an outside SIGUSR2 is
  // taken and ignored while the watcher runs.
  static constexpr int kWakeSignal = SIGUSR2;
  CliHost& host_;
  sigset_t set_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

}  // namespace xl::cli
