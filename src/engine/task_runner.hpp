// TaskRunner: one task run from the back-end login to the last published
// article, over the services of the process (EngineServices).
//
// Threading: a TaskRunner and everything it uses run on one thread (the
// window thread, or the command-line runner's main thread). The host's event
// pump runs inside requests and waits, so host handlers may call back into
// the runner (StartTask is then refused) or request a stop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/back_end_template.hpp"
#include "engine/fetch_ahead.hpp"
#include "engine/progress_log.hpp"
#include "engine/publish_journal.hpp"
#include "engine/publish_pool.hpp"
#include "engine/reorder_buffer.hpp"
#include "engine/request_headers.hpp"
#include "engine/run_host.hpp"
#include "engine/run_settings.hpp"
#include "engine/text_work.hpp"
#include "store/records.hpp"
#include "store/task_store.hpp"
#include "text/encoding.hpp"
#include "text/ini.hpp"
#include "text/pattern.hpp"
#include "text/random.hpp"
#include "text/text.hpp"
#include "web/timed_fetch.hpp"
#include "web/web_session.hpp"

namespace xl {

// What a run needs from the process; everything is owned by the process state
// (see MakeEngineServices in process_state.hpp) and outlives the runner.
struct EngineServices {
  TaskStore& store;
  WebSession& web;
  ProgressLog& log;
  PublishJournal& journal;
  RunHost& host;
  Random& random;
  Text iniFile;                  // cif.ini of the run directory
  std::int64_t& collectedCount;  // process-wide collected-items counter
  const RunSettings& settings;   // read when each run starts
  // Where the session's request-failure reports pass; workers fetching
  // ahead keep theirs for the run thread.
  RequestFailureRelay& failureRelay;
};

// The run's host as its waits see it: every pump also notes a stop request
// in stop, which the run's requests on other threads (POSTs, fetches ahead)
// watch, so a stop ends their waits too. A stop flag already set when the
// run began (a timed run after a stopped one) ends no wait: such a run
// still does its first article, and stops after it.
class StopWatch : public EventHost {
 public:
  StopWatch(RunHost& host, std::atomic<bool>& stop) : host_(host), stop_(stop) {}
  // At the start of a run.
  void Arm() {
    stop_ = false;
    leftover_ = host_.StopRequested();
  }
  void ProcessEvents() override {
    host_.ProcessEvents();
    StopRequested();
  }
  void WaitForEvents(std::chrono::milliseconds most) override { host_.WaitForEvents(most); }
  bool StopRequested() const override {
    if (leftover_ || !host_.StopRequested()) return false;
    stop_ = true;
    return true;
  }

 private:
  RunHost& host_;
  std::atomic<bool>& stop_;
  bool leftover_ = false;
};

class TaskRunner {
 public:
  explicit TaskRunner(EngineServices services);
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Runs the task with that id: login, every list page, every article. Used
  // directly by timed runs (no start or end line, the stop flag untouched).
  // False, doing nothing, while a run is under way.
  bool RunTask(const Text& taskId);
  // The task command: "开始采集  " + id, clears the stop flag, RunTask,
  // "任务完成", then saves the run log. False, doing nothing, while a run is
  // under way.
  bool StartTask(const Text& taskId);
  bool Running() const { return running_; }

  // A dry run goes up to the publish step and no further: no POST, nothing
  // written to 日志.log or the journal, and no back-end login unless login
  // is true. kSummary shows one progress line per article in place of the
  // "采集页面地址 " line: "试发布 " + address + "  标题：" + title + "  内容 "
  // + characters + " 字  发布到 " + publish address (passwords masked; the
  // title is the tag 标题's value, else the first tag's; the content the tag
  // 内容's, else the longest value). kFull shows the usual lines and, as
  // returned text, each article's publish address and POST data.
  enum class DryRun { kOff, kSummary, kFull };
  void SetDryRun(DryRun mode, bool login = false) {
    dryRunMode_ = mode;
    dryRun_ = mode != DryRun::kOff;
    dryRunLogin_ = login;
  }
  // Why the last run stopped early because 日志.log or the journal could not
  // be written ("" when it did not).
  const Text& RecordFailure() const { return recordFailure_; }
  // SQLite's reason when the last run stopped because the task database
  // could not be read ("" when it did not): the task row at the start, or
  // the tags of an article, which is then not posted. A lock held by
  // another program is waited for kDatabaseLockWait first.
  const Text& StoreFailure() const { return storeFailure_; }
  // The last run's login failed and the task publishes nothing then
  // (zjloginstop): it ended after the login.
  bool LoginStopped() const { return loginStopped_; }

  // The steps of a run, over the run context of the last RunTask.
  void CollectListPage(std::string_view address);
  // True when the stop flag was found set after the address.
  bool ProcessAddress(std::string_view address);

  // The run context: the task row read by the last run (kept after it ends).
  const TaskRecord& Context() const { return task_; }

 private:
  void Run(const Text& taskId);
  // False when the login failed and the task wants nothing published then.
  bool Login();
  void Progress(std::string_view line);
  // Returned text for the host; built only when the host shows it.
  bool ShowsReturned() const { return s_.host.ShowsReturned(); }
  void Returned(const Text& text);
  // Text as the back end gets it: for a UTF-8 back end, references to
  // characters GBK lacks stand for the characters.
  void ProgressAsSent(const Text& line);
  void ReturnedAsSent(const Text& text);
  // Why a page gave nothing: one line for the host (see RunHost::Reason).
  void Reason(const Text& line);
  // A GET: fetched ahead when it was and came whole, else fetched now.
  FetchResult Get(std::string_view address);
  // The same; failure reports of a fetch ahead go into failures when the
  // output is held back, else to the host.
  FetchResult FetchNow(std::string_view address, std::vector<RequestFailure>& failures);
  // The stop flag, tested where the run may end (after a list page, after
  // an article); once seen, the run's requests see it too.
  bool StopSeen();
  // "服务器要求等待 N 秒": the run waits before asking again.
  void Paused(std::chrono::seconds length);
  // Queues the fetches the run will want next, in the order it will want
  // them, while fewer than aheadWindow_ are outstanding.
  void PlanAhead();
  // The task's tag rows, read at the first article and again only when the
  // database changed since, so a tag edited during the run applies from the
  // next article on. Shared, so the loop keeps its rows whatever a handler
  // run inside a fetch does.
  struct RunTag {
    TagRecord row;
    Text placeholder;  // "[标签:" + name + "]"
  };
  // nullptr when the rows could not be read (the run is then stopped).
  std::shared_ptr<const std::vector<RunTag>> TagsOfRun();
  // kStoreFailed when the tags could not be read (the run stops), kPageMissing
  // when a tag's own page did not come (the reason in *missing): nothing
  // must be posted then. pageAddress: the article's full address, which its
  // relative links resolve against. postAddress, postData, postHeaders: set
  // to the task's templates in the back end's charset, then filled.
  enum class Filled { kYes, kStoreFailed, kPageMissing };
  Filled TagLoop(const Text& page, std::string_view pageAddress, Text& postAddress, Text& postData,
                 Text& postHeaders, Text* missing);
  // shownAddress: the article's address as shown and recorded (its password masked).
  void Publish(const Text& postAddress, const Text& postData, const Text& postHeaders,
               const Text& shownAddress);
  // The back end's reply to an article's POST: the journal's outcome, then
  // the lines that report it.
  void PublishOutcome(const Text& shownAddress, const FetchResult& reply);
  // A value as the back end takes it: GBK, or UTF-8 for a UTF-8 back end.
  Text BackEndBytes(std::string_view value);
  // A template's own text as the back end takes it (see TemplateForUtf8BackEnd).
  Text ForBackEnd(std::string_view text, TemplateUse use,
                  const std::vector<Text>& placeholders = {});
  // The task's header lines for that request in the back end's charset,
  // values from the login page filled, the tags' placeholders left.
  Text LoginPageHeaders(HeaderUse use, const std::vector<Text>& placeholders);
  // The back end's answer, to the host when it failed or the host wants every one.
  void ShowAnswer(const FetchResult& reply, const Text& decoded, bool failed);
  bool CloseAddress();
  // The run cannot keep its records: says so, tells the host, and the run
  // stops after the article under way.
  void RecordFailed(const Text& reason);
  // The task database could not be read: says so, tells the host (as a
  // record failure), and the run stops before anything else is posted.
  void StoreFailed(const Text& reason);
  // A record or store failure ends the run.
  bool Failed() const { return !recordFailure_.empty() || !storeFailure_.empty(); }
  // At the end of a run: the log saved, the journal compacted.
  void SaveRecords();

  EngineServices s_;
  // Set once a stop is seen on the run thread; the run's requests on other
  // threads watch it. waits_: the host for every wait of the run.
  std::atomic<bool> stop_{false};
  StopWatch waits_{s_.host, stop_};
  bool running_ = false;
  bool dryRun_ = false;
  DryRun dryRunMode_ = DryRun::kOff;
  bool dryRunLogin_ = false;
  // The summary of a dry run: the title and the content's length in characters.
  Text dryTitle_;
  // The last tag loop's tags cut from the article page all found nothing.
  bool pageCutNothing_ = false;
  std::int64_t dryContentLength_ = 0;
  Text recordFailure_;
  Text storeFailure_;
  bool loginStopped_ = false;
  Text taskId_;
  TaskRecord task_;
  Text loginPage_;  // the login page fetched before this run's login, decoded
  bool taskFound_ = false;
  std::optional<PatternList> patterns_;
  std::optional<KeywordReplacer> keywords_;
  std::shared_ptr<const std::vector<RunTag>> tags_;
  std::optional<std::uint64_t> tagsGeneration_;  // the store's, when tags_ was read
  IniFileCache ini_;                             // cif.ini, read again only when changed
  TextConverter converter_;                      // replies and tag values, descriptors kept open

  // Fetching ahead (settings.fetchAhead > 1), for the run under way.
  std::unique_ptr<FetchAhead> ahead_;
  std::size_t aheadWindow_ = 0;
  std::vector<Text> listPages_;
  std::size_t listIndex_ = 0;       // the list page under way
  bool nextListQueued_ = false;     // the list page after it was queued
  bool planKnown_ = false;          // planArticles_ holds the addresses of that page
  std::vector<Text> planArticles_;  // full addresses
  std::size_t planNext_ = 0;        // the first not planned yet

  // Publishing several at once (settings.publishesAtOnce > 1). What an
  // article writes goes through out_, so the lines keep list order and each
  // article's lines stay together; the journal is written at once.
  struct OutputItem {
    enum class Kind {
      kProgress,
      kReturned,
      kAnswer,
      kFailedAnswer,
      kRequestFailures,
      kReason
    } kind;
    Text text;
    std::vector<RequestFailure> failures{};
    // Progress or returned text as a UTF-8 back end gets it (see RunHost).
    bool asSent = false;
  };
  void Output(OutputItem item);
  void Deliver(OutputItem& item);
  // Outcomes that are in (with wait: at least one, if any is under way).
  void TakePublishes(bool wait);
  // Every POST under way waited for, and every line written.
  void DrainPublishes();
  // The article under way is done on the run thread.
  void EndArticle();
  // Saves the log after places were delivered whole by out_.
  void Delivered(std::size_t places);
  std::unique_ptr<PublishPool> publishes_;
  std::optional<ReorderBuffer<OutputItem>> out_;
  ReorderBuffer<OutputItem>::Place place_ = 0;  // the article the run works on, 0 = none
  std::map<ReorderBuffer<OutputItem>::Place, Text> postsUnderWay_;  // by place: shown address
};

}  // namespace xl
