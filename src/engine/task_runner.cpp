// TaskRunner: the run driver, list pages, articles, the tag loop, publishing
// and the closing step of every article address.
#include "engine/task_runner.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "engine/back_end_template.hpp"
#include "engine/link_resolver.hpp"
#include "engine/pumping_wait.hpp"
#include "engine/request_headers.hpp"
#include "text/encoding.hpp"
#include "web/address.hpp"
#include "web/timed_fetch.hpp"

namespace xl {

namespace {

constexpr std::string_view kLineBreak = "\r\n";
const Text kRule = Text(50, '-') + "\r\n";
// Keeps seconds * 1000 inside the 64-bit range.
constexpr std::int64_t kLongestWaitSeconds = std::numeric_limits<std::int64_t>::max() / 1000;

// Sets the flag for the lifetime of the guard.
class RunningGuard {
 public:
  explicit RunningGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~RunningGuard() { flag_ = false; }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

 private:
  bool& flag_;
};

// Nothing but blanks (half or full width), tabs and line breaks.
bool IsBlank(std::string_view text) {
  return RemoveSpaces(text).find_first_not_of("\t\r\n") == Text::npos;
}

// Characters of a GBK text (a byte of 0x80 or above starts a two-byte one).
std::int64_t CharacterCount(std::string_view text) {
  std::int64_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    i += static_cast<unsigned char>(text[i]) >= 0x80 && i + 1 < text.size() ? 2 : 1;
  }
  return count;
}

// A page the article needs did not come (no answer, cut short, too large, a
// stop before it was asked): nothing is posted or recorded, so the next run
// collects the article again.
// Why a page did not come whole, for the user.
Text NotWholeReason(const FetchResult& result) {
  if (!result.failure.empty()) return result.failure;
  return result.stopped       ? Text("任务已停止")
         : result.status != 0 ? "回应不完整（HTTP " + IntegerToText(result.status) + "）"
                              : Text("没有回应");
}

Text MissingPageLine(std::string_view address, const FetchResult& result) {
  return Join({"页面没有取回（", NotWholeReason(result), "）：", address,
               "，本篇不发布，下次运行再采集\r\n"});
}

}  // namespace

TaskRunner::TaskRunner(EngineServices services) : s_(std::move(services)), ini_(s_.iniFile) {}

void TaskRunner::Progress(std::string_view line) {
  Output({OutputItem::Kind::kProgress, Text(line)});
}

void TaskRunner::Returned(const Text& text) {
  Output({OutputItem::Kind::kReturned, text});
}

void TaskRunner::ProgressAsSent(const Text& line) {
  Output({OutputItem::Kind::kProgress, line, {}, !IsGbkSetting(task_.zjcharsetB)});
}

void TaskRunner::ReturnedAsSent(const Text& text) {
  Output({OutputItem::Kind::kReturned, text, {}, !IsGbkSetting(task_.zjcharsetB)});
}

void TaskRunner::Reason(const Text& line) {
  Output({OutputItem::Kind::kReason, line});
}

void TaskRunner::Output(OutputItem item) {
  if (!out_) return Deliver(item);
  if (place_ != 0) return out_->Add(place_, std::move(item));
  out_->AddBetween(std::move(item));
}

void TaskRunner::Deliver(OutputItem& item) {
  switch (item.kind) {
    case OutputItem::Kind::kProgress:
      s_.log.Append(item.text);
      if (item.asSent) {
        s_.host.ProgressAppendedAsSent(item.text);
      } else {
        s_.host.ProgressAppended(item.text);
      }
      break;
    case OutputItem::Kind::kReturned:
      if (item.asSent) {
        s_.host.AppendReturnedAsSent(item.text);
      } else {
        s_.host.AppendReturned(item.text);
      }
      break;
    case OutputItem::Kind::kReason:
      s_.host.Reason(item.text);
      break;
    case OutputItem::Kind::kAnswer:
    case OutputItem::Kind::kFailedAnswer:
      s_.host.BackEndAnswer(item.text, item.kind == OutputItem::Kind::kFailedAnswer);
      break;
    case OutputItem::Kind::kRequestFailures:
      s_.failureRelay.Deliver(item.failures);
      break;
  }
}

void TaskRunner::Delivered(std::size_t places) {
  // An earlier article's lines went out after its own closing step: saved now.
  if (places > 0 && !dryRun_ && !s_.log.Save()) RecordFailed(s_.log.LastError());
}

void TaskRunner::TakePublishes(bool wait) {
  PublishPool::Taken taken = publishes_->Take(wait, waits_);
  for (const PublishPool::Pause& pause : taken.pauses) {
    // Said in that article's block.
    const auto current = std::exchange(place_, pause.ticket);
    Paused(pause.length);
    place_ = current;
  }
  for (PublishPool::Outcome& outcome : taken.outcomes) {
    const auto under = postsUnderWay_.find(outcome.ticket);
    if (under == postsUnderWay_.end()) continue;  // cannot be: a place waits for its POST
    const Text shownAddress = std::move(under->second);
    postsUnderWay_.erase(under);
    // The outcome's lines go to that article, wherever the run is now.
    const auto current = std::exchange(place_, outcome.ticket);
    if (!outcome.failures.empty()) {
      Output({OutputItem::Kind::kRequestFailures, Text(), std::move(outcome.failures)});
    }
    PublishOutcome(shownAddress, outcome.reply);
    place_ = current;
    Delivered(out_->Release(outcome.ticket));
  }
}

void TaskRunner::DrainPublishes() {
  if (publishes_ == nullptr) return;
  while (publishes_->Pending() > 0) TakePublishes(true);
}

void TaskRunner::EndArticle() {
  if (!out_ || place_ == 0) return;
  Delivered(out_->Release(std::exchange(place_, 0)));
}

bool TaskRunner::StopSeen() {
  if (!s_.host.StopRequested()) return false;
  // A stop clicked during the run also ends the requests and waits under
  // way; one left over from before a timed run only ends it after the
  // article in hand.
  waits_.StopRequested();
  return true;
}

void TaskRunner::Paused(std::chrono::seconds length) {
  const Text line = "服务器要求等待 " + IntegerToText(length.count()) + " 秒\r\n";
  Progress(line);
  Returned(line);
}

FetchResult TaskRunner::Get(std::string_view address) {
  // With articles under way at once, a failure report belongs to the
  // article that asked, in its block.
  std::vector<RequestFailure> failures;
  if (out_) s_.failureRelay.Capture(&failures);
  FetchResult result = FetchNow(address, failures);
  if (out_) {
    s_.failureRelay.Release();
    if (!failures.empty())
      Output({OutputItem::Kind::kRequestFailures, Text(), std::move(failures)});
  }
  return result;
}

FetchResult TaskRunner::FetchNow(std::string_view address, std::vector<RequestFailure>& failures) {
  if (ahead_) {
    PlanAhead();
    if (std::optional<FetchAhead::Fetched> fetched = ahead_->Take(Text(address), waits_)) {
      if (out_) {
        failures.insert(failures.end(), fetched->failures.begin(), fetched->failures.end());
      } else {
        s_.failureRelay.Deliver(fetched->failures);
      }
      return std::move(fetched->result);
    }
  }
  FetchRequest request;
  request.address = address;
  request.stop = &stop_;
  request.onPause = [this](std::chrono::seconds length) { Paused(length); };
  if (!ahead_) return TimedFetchWithStatus(s_.web, waits_, request);
  const auto start = std::chrono::steady_clock::now();
  FetchResult result = TimedFetchWithStatus(s_.web, waits_, request);
  if (result.whole) ahead_->NoteRoundTrip(std::chrono::steady_clock::now() - start);
  return result;
}

void TaskRunner::PlanAhead() {
  if (StopSeen()) {
    // Nothing more is fetched for articles the run will not reach.
    ahead_->Stop();
    return;
  }
  while (planKnown_ && !ahead_->Stopped() && ahead_->Outstanding() < aheadWindow_) {
    if (planNext_ < planArticles_.size()) {
      const Text& fullAddress = planArticles_[planNext_++];
      const Text shownAddress = MaskedAddress(fullAddress);
      // Skipped articles are not fetched; ProcessAddress asks again.
      if (s_.log.IsPublished(shownAddress) || s_.journal.InDoubt(shownAddress)) continue;
      ahead_->Queue(fullAddress);
      // Tags with a page of their own, as far as the run has read its tags.
      if (tags_ != nullptr) {
        for (const RunTag& tag : *tags_) {
          if (tag.row.zjbtxt != "真" && !tag.row.zjbRUL.empty()) ahead_->Queue(tag.row.zjbRUL);
        }
      }
    } else if (!nextListQueued_ && listIndex_ + 1 < listPages_.size()) {
      ahead_->Queue(listPages_[listIndex_ + 1]);
      nextListQueued_ = true;
    } else {
      break;
    }
  }
}

bool TaskRunner::StartTask(const Text& taskId) {
  if (running_) return false;
  RunningGuard guard(running_);
  Progress("开始采集  " + taskId + "\r\n");
  s_.host.ClearStop();
  Run(taskId);
  Progress("任务完成\r\n");
  SaveRecords();
  return true;
}

bool TaskRunner::RunTask(const Text& taskId) {
  if (running_) return false;
  RunningGuard guard(running_);
  Run(taskId);
  SaveRecords();
  return true;
}

void TaskRunner::SaveRecords() {
  if (dryRun_) return;
  if (!s_.log.Save()) {
    RecordFailed(s_.log.LastError());
    return;
  }
  // Every published line is on disk now: the journal need only keep the
  // doubts. Should that fail, the next start reconciles the longer journal.
  s_.journal.Compact();
}

void TaskRunner::RecordFailed(const Text& reason) {
  if (!recordFailure_.empty()) return;
  recordFailure_ = reason;
  const Text line = "运行记录无法保存，任务已停止：" + reason + "\r\n";
  Progress(line);
  s_.host.RecordFailed(line);
}

void TaskRunner::StoreFailed(const Text& reason) {
  if (!storeFailure_.empty()) return;
  storeFailure_ = reason;
  const Text line = "任务数据库无法读取，任务已停止：" + reason + "\r\n";
  Progress(line);
  s_.host.RecordFailed(line);
}

void TaskRunner::Run(const Text& taskId) {
  taskId_ = taskId;
  waits_.Arm();
  recordFailure_.clear();
  storeFailure_.clear();
  loginStopped_ = false;
  if (!dryRun_ && !s_.log.LoadError().empty()) {
    // The history could not be read: every article would look unpublished.
    RecordFailed(s_.log.LoadError());
    return;
  }
  // The journal read on past damaged bytes; the user hears of it once.
  if (const Text note = s_.journal.TakeDamageNote(); !note.empty()) Progress(note);

  const std::vector<TaskRecord> rows = s_.store.QueryTasks(TaskById(taskId));
  if (!s_.store.LastError().empty() && IsKeyText(taskId)) {
    // Not "no such task": the run must not go on as if the task were empty.
    // (An id that is no number, as a timed entry may hold, names no task.)
    task_ = TaskRecord{};
    StoreFailed(s_.store.LastError());
    return;
  }
  task_ = rows.empty() ? TaskRecord{} : rows.front();
  taskFound_ = !rows.empty();
  patterns_.emplace(task_.zjHTML);
  keywords_.emplace(task_.zjkeywords);
  tags_.reset();
  loginPage_.clear();
  if (const Text problem = HeaderLinesProblem(task_.zjheaders); !problem.empty()) {
    Progress(problem + "，该行不发送\r\n");
  }

  if (dryRun_) {
    Progress(dryRunLogin_ ? "试运行：登陆后台，不发布，不写运行记录\r\n"
                          : "试运行：不登陆后台，不发布，不写运行记录\r\n");
    Progress(RunSettingsLine(s_.settings));
  }
  if ((!dryRun_ || dryRunLogin_) && !Login()) {
    ReleaseKeptCookies(s_.web);
    return;
  }

  listPages_.clear();
  for (const std::string_view line : ListPageAddresses(task_.zjUrl)) listPages_.emplace_back(line);
  // After the login: pages fetched ahead carry its cookies.
  if (s_.settings.fetchAhead > 1 && !listPages_.empty()) {
    const int workers = s_.settings.fetchAhead - 1;
    ahead_ = std::make_unique<FetchAhead>(s_.web, s_.failureRelay, workers, stop_, [this] {
      return publishes_ == nullptr || !publishes_->Sending();
    });
    aheadWindow_ = 2 * static_cast<std::size_t>(workers);
  }
  if (s_.settings.publishesAtOnce > 1 && !dryRun_) {
    publishes_ =
        std::make_unique<PublishPool>(s_.web, s_.failureRelay, s_.settings.publishesAtOnce);
    out_.emplace([this](OutputItem& item) { Deliver(item); });
  }
  for (listIndex_ = 0; listIndex_ < listPages_.size(); ++listIndex_) {
    const Text& line = listPages_[listIndex_];
    planKnown_ = false;
    nextListQueued_ = false;
    Progress(Join({"开始采集列表地址  ", MaskedAddress(line), "\r\n"}));
    CollectListPage(line);
    if (StopSeen() || Failed()) break;
  }
  // Posts under way end and are written down; fetches still under way are
  // given up; every worker is gone before the run returns.
  DrainPublishes();
  publishes_.reset();
  out_.reset();
  postsUnderWay_.clear();
  ahead_.reset();
  planArticles_.clear();
  planKnown_ = false;
  ReleaseKeptCookies(s_.web);
}

bool TaskRunner::Login() {
  if (taskFound_ && IsBlank(task_.zjposta)) {
    // Nothing to log in to: no request, and no failure to report. (A task
    // that is not there still fails its login, to nowhere.)
    Progress("正在登陆后台\r\n");
    Progress("未设置后台登陆\r\n");
    return true;
  }
  if (task_.zjloginpage == "真") {
    // Back ends that want the session cookie of their login page, or a
    // token from its form: the page first, its cookies kept by the session.
    FetchRequest page;
    page.address = ForBackEnd(task_.zjposta, TemplateUse::kAddress);
    page.headers =
        ForBackEnd(HeaderLinesFor(task_.zjheaders, HeaderUse::kLoginPage), TemplateUse::kHeader);
    page.keepCookies = true;
    loginPage_ = converter_.DecodeBody(TimedFetch(s_.web, waits_, page), task_.zjcharsetB);
  }
  FetchRequest login;
  login.address = ForBackEnd(task_.zjposta, TemplateUse::kAddress);
  login.verb = "POST";
  // Sent as stored but for values from the login page, form-encoded.
  login.body = FillLoginPageValues(
      ForBackEnd(task_.zjpostb, TemplateUse::kForm), loginPage_,
      [this](std::string_view value) { return FormEncode(BackEndBytes(value)); });
  login.headers = LoginPageHeaders(HeaderUse::kLogin, {});
  // The login's cookies outlast whatever the pages collected set, until the run ends.
  login.keepCookies = true;
  const FetchResult reply = TimedFetchWithStatus(s_.web, waits_, login);
  Progress("正在登陆后台\r\n");
  const Text answer = converter_.DecodeBody(reply.body, task_.zjcharsetB);
  const bool failed = Find(answer, task_.zjokb) == kNotFound;
  Progress(failed ? "登陆失败\r\n" : "登陆成功\r\n");
  ShowAnswer(reply, answer, failed);
  if (failed && task_.zjloginstop == "真") {
    // Posts without the login would go out as nobody, or be refused one by one.
    loginStopped_ = true;
    Progress("登陆失败时不发布：本次运行不采集、不发布，任务结束\r\n");
    return false;
  }
  return true;
}

void TaskRunner::ShowAnswer(const FetchResult& reply, const Text& decoded, bool failed) {
  if (!failed && !s_.host.ShowsEveryAnswer()) return;
  Output({failed ? OutputItem::Kind::kFailedAnswer : OutputItem::Kind::kAnswer,
          BackEndAnswerText(reply.status, reply.failure, reply.body, decoded, task_.zjcharsetB)});
}

void TaskRunner::CollectListPage(std::string_view address) {
  const FetchResult fetched = Get(address);
  const Text page = converter_.DecodeBody(fetched.body, task_.zjcharset);
  const TextList addresses =
      Split(ExtractAddresses(page, task_.zjUrlStart, task_.zjUrlEnd), kLineBreak);
  if (addresses.empty() && !fetched.stopped) {
    Text why;
    if (!fetched.whole) {
      why = NotWholeReason(fetched);
    } else if (fetched.status < 200 || fetched.status > 299) {
      why = "HTTP " + IntegerToText(fetched.status);
    } else {
      why = NoAddressReason(page, task_.zjUrlStart, task_.zjUrlEnd);
    }
    Reason(Join({"列表页没有采集到地址（", why, "）：", MaskedAddress(address), "\r\n"}));
  }
  if (ahead_) {
    planArticles_.clear();
    for (const std::string_view item : addresses) {
      planArticles_.push_back(Join({task_.zjprefix, item, task_.zjsuffix}));
    }
    planNext_ = 0;
    planKnown_ = true;
  }
  Progress("采集到 " + IntegerToText(static_cast<std::int64_t>(addresses.size())) +
           " 个地址  \r\n");
  for (const std::string_view item : addresses) {
    if (ProcessAddress(item)) break;
  }
}

Text TaskRunner::BackEndBytes(std::string_view value) {
  if (IsGbkSetting(task_.zjcharsetB)) return Text(value);
  return ForeignReferencesToUtf8(BytesToText(converter_.GbkTextToUtf8(value)), converter_);
}

Text TaskRunner::ForBackEnd(std::string_view text, TemplateUse use,
                            const std::vector<Text>& placeholders) {
  if (IsGbkSetting(task_.zjcharsetB)) return Text(text);
  return TemplateForUtf8BackEnd(text, placeholders, use, converter_);
}

Text TaskRunner::LoginPageHeaders(HeaderUse use, const std::vector<Text>& placeholders) {
  return FillLoginPageValues(
      ForBackEnd(HeaderLinesFor(task_.zjheaders, use), TemplateUse::kHeader, placeholders),
      loginPage_, [this](std::string_view value) { return HeaderValue(BackEndBytes(value)); });
}

bool TaskRunner::ProcessAddress(std::string_view address) {
  // The templates, filled by the tag loop.
  Text postAddress, postData, postHeaders;
  const Text fullAddress = Join({task_.zjprefix, address, task_.zjsuffix});
  // What the log, the journal and every line know the article by: a
  // password in its address is never shown or stored.
  const Text shownAddress = MaskedAddress(fullAddress);
  if (publishes_ != nullptr) {
    TakePublishes(false);
    // The same article still under way: its outcome decides, as it would
    // one at a time.
    if (std::any_of(postsUnderWay_.begin(), postsUnderWay_.end(),
                    [&](const auto& post) { return post.second == shownAddress; })) {
      DrainPublishes();
    }
    place_ = out_->Open();
  }
  const bool done = s_.log.IsPublished(shownAddress);
  if (!done && s_.journal.InDoubt(shownAddress)) {
    // Its POST went out, or may have, without an answer being recorded:
    // posting it again could publish it twice.
    Progress("发布结果未知，未重复发布：" + shownAddress + "\r\n");
  } else if (!done) {
    const FetchResult article = Get(fullAddress);
    if (dryRunMode_ != DryRun::kSummary) Progress("采集页面地址 " + shownAddress + "\r\n");
    Text missing;
    if (!article.whole) {
      Progress(MissingPageLine(shownAddress, article));
    } else {
      const Text page = converter_.DecodeBody(article.body, task_.zjcharset);
      // Templates whose tags could not be read would go out with their
      // placeholders in place: the article stays unposted, the run stops.
      switch (TagLoop(page, fullAddress, postAddress, postData, postHeaders, &missing)) {
        case Filled::kYes:
          if (article.status < 200 || article.status > 299) {
            Reason(Join(
                {"文章页回应 HTTP ", IntegerToText(article.status), "：", shownAddress, "\r\n"}));
          } else if (pageCutNothing_) {
            Reason(Join({"文章页没有采集到内容（没有一个标签在页面里找到开始和结束字符串）：",
                         shownAddress, "\r\n"}));
          }
          Publish(postAddress, postData, postHeaders, shownAddress);
          break;
        case Filled::kPageMissing:
          Progress(missing);
          break;
        case Filled::kStoreFailed:
          break;
      }
    }
  }
  EndArticle();
  return CloseAddress();
}

std::shared_ptr<const std::vector<TaskRunner::RunTag>> TaskRunner::TagsOfRun() {
  const std::optional<std::uint64_t> generation = s_.store.Generation();
  if (tags_ == nullptr || !generation || generation != tagsGeneration_) {
    // Rows read whole, so nothing else that uses the shared result set during
    // a fetch can disturb the loop.
    std::vector<TagRecord> rows = s_.store.QueryTags(TagsOfTask(taskId_));
    if (!s_.store.LastError().empty()) {
      // A read that failed is no empty tag list (and the rows of before may
      // be what changed): nothing is kept.
      tags_.reset();
      tagsGeneration_.reset();
      StoreFailed(s_.store.LastError());
      return nullptr;
    }
    auto tags = std::make_shared<std::vector<RunTag>>();
    for (TagRecord& row : rows) {
      Text placeholder = Placeholder(row.zjbName);
      tags->push_back({std::move(row), std::move(placeholder)});
    }
    tags_ = std::move(tags);
    tagsGeneration_ = generation;
  }
  return tags_;
}

namespace {

// Puts encoded in place of every placeholder in copy; encode runs only when
// the copy holds one, and the scan that found the first goes on from there.
template <typename Encode>
void Fill(Text& copy, const Text& placeholder, const Text& value, Encode encode) {
  const int first = Find(copy, placeholder);
  if (first != kNotFound) copy = ReplaceAll(copy, placeholder, encode(value), first);
}

}  // namespace

TaskRunner::Filled TaskRunner::TagLoop(const Text& page, std::string_view pageAddress,
                                       Text& postAddress, Text& postData, Text& postHeaders,
                                       Text* missing) {
  const std::shared_ptr<const std::vector<RunTag>> tags = TagsOfRun();
  if (tags == nullptr) return Filled::kStoreFailed;
  {
    // The templates' own text in the back end's charset; the placeholders
    // stay for the values, which are encoded on their own.
    std::vector<Text> placeholders;
    placeholders.reserve(tags->size());
    for (const RunTag& tag : *tags) placeholders.push_back(tag.placeholder);
    postAddress = ForBackEnd(task_.zjposturl, TemplateUse::kAddress, placeholders);
    postData = ForBackEnd(task_.zjpost, TemplateUse::kForm, placeholders);
    postHeaders = LoginPageHeaders(HeaderUse::kPublish, placeholders);
  }
  const Text tagType = tags->empty() ? Text() : ReadTagType(ini_, taskId_);
  const bool utf8Back = !IsGbkSetting(task_.zjcharsetB);
  const bool showReturned = ShowsReturned();
  const bool summary = dryRunMode_ == DryRun::kSummary;
  dryTitle_.clear();
  dryContentLength_ = 0;
  bool titleFound = false, contentFound = false;
  int pageTags = 0, pageTagsCut = 0;  // tags cut from the article page, and those that found text
  const bool absoluteLinks = task_.zjabsurl == "真";
  std::optional<Text> pageBase;  // the article page's, found at the first tag that needs it
  for (const auto& [tag, placeholder] : *tags) {
    Text value;
    if (tag.zjbtxt != "真") {
      Text fetched;
      if (!tag.zjbRUL.empty()) {
        const FetchResult own = Get(tag.zjbRUL);
        if (!own.whole) {
          *missing = MissingPageLine(MaskedAddress(tag.zjbRUL), own);
          return Filled::kPageMissing;
        }
        fetched = converter_.DecodeBody(own.body, task_.zjcharset);
      }
      const std::string_view source =
          tag.zjbRUL.empty() ? std::string_view(page) : std::string_view(fetched);
      // A page of the tag's own with no markers is taken whole (a token
      // page); the article page is never taken whole by accident.
      value = !tag.zjbRUL.empty() && tag.zjbStartStr.empty() && tag.zjbEndStr.empty()
                  ? Text(source)
                  : CutBetween(source, tag.zjbStartStr, tag.zjbEndStr);
      if (tag.zjbRUL.empty()) {
        ++pageTags;
        if (!value.empty()) ++pageTagsCut;
      }
      if (absoluteLinks && Find(value, "<") != kNotFound) {
        // Links as they work on the user's site, against the page the value came from.
        if (!tag.zjbRUL.empty()) {
          value = AbsoluteLinks(value, LinkBase(source, tag.zjbRUL));
        } else {
          if (!pageBase) pageBase = LinkBase(page, pageAddress);
          value = AbsoluteLinks(value, *pageBase);
        }
      }
    } else {
      s_.random.Seed();
      value = MakeCustomText(tag, s_.random);
    }
    if (showReturned) {
      Returned(Join({tag.zjbName, "： ", value, "\r\n"}));
      Returned(kRule);
    }
    value = keywords_->Apply(patterns_->RemoveAll(std::move(value)));
    if (tagType == tag.zjbName || tagType == "全部") {
      s_.random.Seed();
      value = InsertKeywords(value, task_.zjkeywordsb, ToInteger(task_.zjkeywordsc), s_.random);
    }
    // The box shows the text the user reads; the back end gets its encoding.
    if (showReturned) ReturnedAsSent(Join({placeholder, "内容处理后： ", value, "\r\n"}));
    if (summary) {
      // The tag 标题, else the first; the tag 内容, else the longest.
      if (!titleFound && (tag.zjbName == "标题" || &tag == &tags->front().row)) {
        dryTitle_ = value;
        titleFound = tag.zjbName == "标题";
      }
      const std::int64_t length = CharacterCount(value);
      if (!contentFound && (tag.zjbName == "内容" || length > dryContentLength_)) {
        dryContentLength_ = length;
        contentFound = tag.zjbName == "内容";
      }
    }
    if (utf8Back) {
      // Characters GBK lacks go to a UTF-8 back end as themselves, not as
      // the references they became on the way in.
      value = ForeignReferencesToUtf8(BytesToText(converter_.GbkTextToUtf8(value)), converter_);
    }
    // Encoded so "&", "=", "+" and "%" inside a value reach the back end
    // intact: form encoding in the POST data, address encoding in the
    // address, where "+" is no blank.
    Fill(postData, placeholder, value, FormEncode);
    Fill(postAddress, placeholder, value, AddressEncode);
    Fill(postHeaders, placeholder, value, HeaderValue);
    ++s_.collectedCount;
    s_.host.SetStatus("本次共采集  " + IntegerToText(s_.collectedCount) + " 条内容");
  }
  pageCutNothing_ = pageTags > 0 && pageTagsCut == 0;
  return Filled::kYes;
}

void TaskRunner::Publish(const Text& postAddress, const Text& postData, const Text& postHeaders,
                         const Text& shownAddress) {
  if (!dryRun_) Progress("发布内容中  \r\n");
  if (ShowsReturned()) {
    Returned(Join({"新发布网址： ", MaskedAddress(postAddress), "\r\n"}));
    Returned(kRule);
    Returned(Join({"新发布数据： ", postData, "\r\n"}));
    Returned(kRule);
    if (!postHeaders.empty()) {
      // As sent (UTF-8 for a UTF-8 back end), credentials masked.
      const Text shown = IsGbkSetting(task_.zjcharsetB)
                             ? postHeaders
                             : converter_.DecodeBody(postHeaders, "utf-8");
      ReturnedAsSent(Join({"新发布请求头：\r\n", MaskedHeaderLines(shown)}));
      Returned(kRule);
    }
  }
  if (dryRunMode_ == DryRun::kSummary) {
    Text title = ReplaceAll(ReplaceAll(dryTitle_, "\r\n", " "), "\n", " ");
    ProgressAsSent(Join({"试发布 ", shownAddress, "  标题：", title, "  内容 ",
                         IntegerToText(dryContentLength_), " 字  发布到 ",
                         MaskedAddress(postAddress), "\r\n"}));
  }
  if (dryRun_) return;
  if (publishes_ != nullptr) {
    // A free worker first: an article journalled as under way is sent at once.
    while (publishes_->Pending() >= publishes_->Workers()) TakePublishes(true);
  }
  // Written before the POST goes out: whatever happens to the process from
  // here on, the next start knows this article may have been posted.
  if (!s_.journal.Begin(shownAddress)) {
    RecordFailed(s_.journal.LastError());
    return;
  }
  FetchRequest request;
  request.address = postAddress;
  request.verb = "POST";
  request.body = postData;
  request.headers = postHeaders;
  // A stop ends a wait before the POST (its host's turn, a Retry-After) and
  // it is not sent (again); once it is on its way, it runs to its end.
  request.stop = &stop_;
  // How far it got, on disk before each step: after a kill the user learns
  // whether it was still waiting, on its way, or sent whole.
  request.onSend = [&journal = s_.journal, shownAddress](SendStage stage) {
    if (stage == SendStage::kStarting) {
      journal.Sending(shownAddress);
    } else {
      journal.Sent(shownAddress);
    }
  };
  request.onPause = [this](std::chrono::seconds length) { Paused(length); };
  if (publishes_ != nullptr) {
    // Its place waits for the outcome too.
    out_->Hold(place_);
    postsUnderWay_[place_] = shownAddress;
    publishes_->Submit(place_, std::move(request));
    return;
  }
  PublishOutcome(shownAddress, TimedFetchWithStatus(s_.web, waits_, request));
}

void TaskRunner::PublishOutcome(const Text& shownAddress, const FetchResult& reply) {
  const Text answer = converter_.DecodeBody(reply.body, task_.zjcharsetB);
  if (!reply.whole && reply.reach != FetchResult::Reach::kNotSent && !reply.refused) {
    // Sent (or partly) and no whole answer: the back end may have stored it.
    // Neither failed nor published: in doubt until the user says.
    if (!s_.journal.Doubt(shownAddress, reply.bytesSent, reply.bytesToSend)) {
      RecordFailed(s_.journal.LastError());
    }
    Progress(Join({"发布结果未知（", reply.failure.empty() ? Text("回应不完整") : reply.failure,
                   "），已记为未确定的发布，不会自动重发\r\n"}));
    ShowAnswer(reply, answer, true);
    return;
  }
  // A 429 or 503 is a refusal before any processing, whatever its text
  // holds; so is a POST that never left.
  const bool published = reply.whole && !reply.refused && Find(answer, task_.zjoka) != kNotFound;
  // The outcome before the progress lines; should it fail, the log below
  // still records a published article.
  if (!s_.journal.Finish(shownAddress, published)) RecordFailed(s_.journal.LastError());
  if (!published) {
    Progress("发布失败\r\n");
  } else {
    Progress("发布成功 \r\n");
    Progress(PublishedLogLine(shownAddress));
  }
  ShowAnswer(reply, answer, !published);
}

bool TaskRunner::CloseAddress() {
  if (!dryRun_ && !s_.log.Save()) RecordFailed(s_.log.LastError());
  if (Failed()) return true;  // no wait: the run stops here
  const std::int64_t seconds = std::min(ToInteger(task_.zjtime), kLongestWaitSeconds);
  // The interval is between publishes: the posts under way end (and are
  // written down) before it starts.
  if (seconds > 0) DrainPublishes();
  PumpingWait(s_.host, seconds * 1000);
  return StopSeen();
}

}  // namespace xl
