// RunHost: all the engine sees of the program that hosts a run (the window,
// the command-line runner, a test's recording fake).
//
// Every call comes from the thread that runs the task. ProcessEvents and
// WaitForEvents (from EventHost) keep the host responsive during requests and
// waits; handlers that run inside them may request a stop.
#pragma once

#include "text/host.hpp"
#include "text/text.hpp"

namespace xl {

class RunHost : public EventHost {
 public:
  // A complete progress line (ending in "\r\n") was appended to the progress
  // log; show it.
  virtual void ProgressAppended(const Text& line) = 0;
  // Returned-text lines for the returned-text box.
  virtual void AppendReturned(const Text& text) = 0;
  // False when AppendReturned shows nothing (the command-line runner without
  // -v): the engine then skips building those lines.
  virtual bool ShowsReturned() const { return true; }
  // The back end's answer to the login or to a publish request: the lines
  // "返回内容：" + the HTTP status (or why no answer came) and the start of
  // the decoded answer. failed: the login or the publish failed. The
  // returned-text box gets it when it failed.
  virtual void BackEndAnswer(const Text& text, bool failed) {
    if (failed) AppendReturned(text);
  }
  // True when BackEndAnswer also wants the answers of requests that
  // succeeded (the engine builds them only then).
  virtual bool ShowsEveryAnswer() const { return false; }
  // The same for text as a UTF-8 back end receives it: a reference "&#N;"
  // to a character GBK lacks stands for that character, and a host that can
  // show the character does. The default shows the text as it stands.
  virtual void ProgressAppendedAsSent(const Text& line) { ProgressAppended(line); }
  virtual void AppendReturnedAsSent(const Text& text) { AppendReturned(text); }
  // Why a list page gave no address, or an article page nothing, one line.
  // Shown whether or not the host shows the returned text; the default puts
  // it there.
  virtual void Reason(const Text& line) { AppendReturned(line); }
  // First part of the status bar.
  virtual void SetStatus(const Text& text) = 0;
  // The stop flag: true when a stop was requested.
  virtual bool StopRequested() const = 0;
  // Clears the stop flag (the task command does so before a run).
  virtual void ClearStop() = 0;
  // 日志.log or the publish journal could not be written, or the task
  // database could not be read; line is the progress line that says so
  // (already appended). The run stops after the article under way (before
  // its POST when its tags could not be read). Hosts that show messages
  // show it.
  virtual void RecordFailed(const Text& /*line*/) {}
};

}  // namespace xl
