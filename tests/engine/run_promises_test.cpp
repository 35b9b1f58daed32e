// What a run promises whatever the network does: a page that did not come is
// neither published nor remembered, a POST whose fate is unknown is in doubt
// and never sent again by itself, one refused before it was processed is
// tried again by the next run, a stop ends every wait at once, and waiting
// for a host is never taken for a failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/fetch_ahead.hpp"
#include "engine/task_runner.hpp"
#include "engine/text_work.hpp"
#include "raw_server.hpp"
#include "run_fixture.hpp"
#include "run_site.hpp"
#include "text/encoding.hpp"
#include "text/host.hpp"

namespace xl {
namespace {

using namespace run_test;
using Way = RawServer::Way;

class RunPromisesTest : public TaskRunTest {
 protected:
  // Articles on the site and elsewhere, by their full addresses.
  Text AddTaskOver(const std::vector<Text>& articles) {
    SetList("/list1.html", articles);
    TaskRecord task = BaseTask();
    task.zjprefix = "";
    return AddStandardTask(task);
  }
  // Articles 1..n on the site (title 标题K, body 正文K), and the task that
  // posts them to back, without a login.
  Text AddTaskPostingTo(const RawServer& back, int n, std::vector<Text>* articles = nullptr) {
    std::vector<Text> addresses;
    for (int k = 1; k <= n; ++k) {
      const std::string path = "/a/" + std::to_string(k) + ".html";
      site_.SetPage(path, Article("标题" + std::to_string(k), "正文" + std::to_string(k)));
      addresses.push_back(site_.Url(path));
    }
    SetList("/list1.html", addresses);
    TaskRecord task = BaseTask();
    task.zjprefix = "";
    task.zjposturl = back.Url("/publish");
    task.zjposta = "";
    if (articles) *articles = addresses;
    return AddStandardTask(task);
  }
  // The task again, in a new process over the same run directory.
  void RunAgain(const Text& id) {
    NewProcess();
    ASSERT_TRUE(runner_->StartTask(id));
  }
  std::vector<std::string> PublishedTitles() {
    std::vector<std::string> titles;
    for (const auto& post : site_.Published()) titles.push_back(post.form.at("title"));
    return titles;
  }
  // The progress lines of the article at address: from its address line to
  // the next article's.
  Text BlockOf(const Text& address) {
    const Text start = "采集页面地址 " + address + "\r\n";
    const std::size_t at = host_.progress.find(start);
    if (at == Text::npos) return "";
    const std::size_t next = host_.progress.find("采集页面地址 ", at + start.size());
    return host_.progress.substr(at, next == Text::npos ? Text::npos : next - at);
  }
};

// The article's address line, then the line a page that did not come
// leaves (its reason aside).
::testing::AssertionResult SaysNotFetched(const Text& block, const Text& article,
                                          const Text& page) {
  const Text head = "采集页面地址 " + article + "\r\n页面没有取回（";
  const Text tail = "）：" + page + "，本篇不发布，下次运行再采集\r\n";
  const std::size_t end = block.find("\r\n", head.size());
  if (block.rfind(head, 0) != 0 || end == Text::npos || end + 2 < tail.size() ||
      block.compare(end + 2 - tail.size(), tail.size(), tail) != 0 ||
      block.find("发布", end) != Text::npos) {
    return ::testing::AssertionFailure() << "the article's lines: " << block;
  }
  return ::testing::AssertionSuccess();
}

struct Missing {
  const char* name;
  Way way;  // how the article's server answers (kWhole: a page over the limit)
  bool refuse = false;
  int fetchAhead = 4;
};

void PrintTo(const Missing& c, std::ostream* out) {
  *out << c.name;
}

class MissingPageTest : public RunPromisesTest, public ::testing::WithParamInterface<Missing> {};

INSTANTIATE_TEST_SUITE_P(Ways, MissingPageTest,
                         ::testing::Values(Missing{"Refused", Way::kWhole, true},
                                           Missing{"Reset", Way::kReset},
                                           Missing{"CutShort", Way::kCut},
                                           Missing{"ClosedWithoutAnswer", Way::kClose},
                                           Missing{"OverTheBodyLimit", Way::kWhole},
                                           // The 10 s time-out of each try: one request at a time.
                                           Missing{"TimedOut", Way::kSilent, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The article whose page did not come is neither posted nor remembered; the
// others are; the next run fetches it again and publishes it once.
TEST_P(MissingPageTest, IsNotPublishedAndTheNextRunTriesAgain) {
  const Missing c = GetParam();
  const std::string whole = RawServer::Response(200, Article("远方", "正文"));
  RawServer far([&](const RawServer::Request&) -> RawServer::Answer {
    if (c.way == Way::kCut) return {Way::kCut, whole.substr(0, whole.size() - 10)};
    if (c.way == Way::kWhole)
      return {Way::kWhole, RawServer::Response(200, std::string(4000, 'x'))};
    return {c.way, ""};
  });
  if (c.refuse) far.Refuse();
  state_->web.SetBodyLimit(2000);
  state_->settings.fetchAhead = c.fetchAhead;
  site_.getDelayMs = 4;  // far enough that pages are fetched ahead
  site_.SetPage("/a/1.html", Article("一", "B"));
  site_.SetPage("/a/3.html", Article("三", "B"));
  const Text x = far.Url("/x.html");
  const Text id = AddTaskOver({site_.Url("/a/1.html"), x, site_.Url("/a/3.html")});

  ASSERT_TRUE(runner_->StartTask(id));
  EXPECT_TRUE(SaysNotFetched(BlockOf(x), x, x));
  EXPECT_EQ(PublishedTitles(), (std::vector<std::string>{"一", "三"}));
  EXPECT_EQ(LogFile().find(PublishedLine(x)), Text::npos);
  EXPECT_FALSE(state_->journal.InDoubt(x));

  far.Listen();
  far.SetScript([&](const RawServer::Request&) -> RawServer::Answer {
    return {Way::kWhole, whole};
  });
  RunAgain(id);
  EXPECT_EQ(PublishedTitles(), (std::vector<std::string>{"一", "三", "远方"}));
  EXPECT_NE(LogFile().find(PublishedLine(x)), Text::npos);
}

// A page that came, whatever its status, is handled as it always was: a 404
// is published with what its tags find (nothing) and remembered.
TEST_F(RunPromisesTest, APageThatCameWithAnErrorStatusIsStillPublished) {
  RawServer far([](const RawServer::Request&) -> RawServer::Answer {
    return {Way::kWhole, RawServer::Response(404, "<html>没有这一页</html>")};
  });
  const Text x = far.Url("/gone.html");
  const Text id = AddTaskOver({x});
  ASSERT_TRUE(runner_->StartTask(id));
  ASSERT_EQ(site_.Published().size(), 1u);
  EXPECT_EQ(site_.Published()[0].body, "title=&body=");
  EXPECT_NE(LogFile().find(PublishedLine(x)), Text::npos);
  RunAgain(id);
  EXPECT_EQ(site_.Published().size(), 1u);
}

// A tag's own page that did not come: no article is posted with the tag
// empty; the line names that page.
TEST_F(RunPromisesTest, ATagPageThatDidNotComeHoldsTheArticleBack) {
  RawServer side([](const RawServer::Request&) -> RawServer::Answer {
    return {Way::kWhole, RawServer::Response(200, "<b>来源网</b>")};
  });
  side.Refuse();
  site_.SetPage("/a/1.html", Article("一", "B"));
  SetList("/list1.html", {site_.Url("/a/1.html")});
  TaskRecord task = BaseTask();
  task.zjprefix = "";
  task.zjpost = "title=[标签:标题]&from=[标签:来源]";
  const Text id = AddStandardTask(task);
  TagRecord tag = CutTag("来源", "<b>", "</b>");
  tag.zjbRUL = side.Url("/side.html");
  AddTag(id, tag);

  ASSERT_TRUE(runner_->StartTask(id));
  const Text a1 = site_.Url("/a/1.html");
  EXPECT_TRUE(SaysNotFetched(BlockOf(a1), a1, side.Url("/side.html")));
  EXPECT_TRUE(site_.Published().empty());

  side.Listen();
  RunAgain(id);
  ASSERT_EQ(site_.Published().size(), 1u);
  EXPECT_EQ(site_.Published()[0].form.at("from"), "来源网");
}

struct PostFate {
  const char* name;
  RawServer::Answer answer;  // to the first POST
  bool refuse = false;       // nothing listens at the first POST
  bool inDoubt = false;
};

void PrintTo(const PostFate& c, std::ostream* out) {
  *out << c.name;
}

class PostFateTest : public RunPromisesTest, public ::testing::WithParamInterface<PostFate> {};

INSTANTIATE_TEST_SUITE_P(
    Answers, PostFateTest,
    ::testing::Values(
        PostFate{"ClosedAfterTheRequest", {Way::kClose, ""}, false, true},
        PostFate{"ResetAfterTheRequest", {Way::kReset, ""}, false, true},
        PostFate{"AnswerCutShort",
                 {Way::kCut, RawServer::Response(200, "<p>发布成功</p>").substr(0, 80)},
                 false,
                 true},
        // The back end stores the post and answers after the 10 s limit.
        PostFate{"NoAnswerInTime", {Way::kSilent, ""}, false, true},
        PostFate{"TooManyRequests", {Way::kWhole, RawServer::Response(429, "请稍后再试")}},
        PostFate{"UnavailableForLongerThanWaited",
                 {Way::kWhole, RawServer::Response(503, "维护中", "Retry-After: 3600\r\n")}},
        PostFate{
            "ConnectionRefused", {Way::kWhole, RawServer::Response(200, "<p>发布成功</p>")}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A POST that may have reached the back end without an answer recorded is in
// doubt: never failed, never sent again by a run. One the back end refused
// before processing it (429, 503, no connection) failed and is sent by the
// next run.
TEST_P(PostFateTest, UnknownIsInDoubtRefusedIsTriedAgain) {
  const PostFate c = GetParam();
  int posts = 0;
  RawServer back([&](const RawServer::Request& r) -> RawServer::Answer {
    if (r.method != "POST") return {Way::kWhole, RawServer::Response(404, "")};
    if (++posts == 1) return c.answer;
    return {Way::kWhole, RawServer::Response(200, "<p>发布成功</p>")};
  });
  if (c.refuse) back.Refuse();
  const Text id = AddTaskPostingTo(back, 1);
  const Text a1 = site_.Url("/a/1.html");

  ASSERT_TRUE(runner_->StartTask(id));
  const Text block = BlockOf(a1);
  EXPECT_EQ(state_->journal.InDoubt(a1), c.inDoubt);
  EXPECT_EQ(LogFile().find(PublishedLine(a1)), Text::npos);
  if (c.inDoubt) {
    EXPECT_NE(block.find("\r\n发布结果未知（"), Text::npos) << block;
    EXPECT_NE(block.find("），已记为未确定的发布，不会自动重发\r\n"), Text::npos) << block;
    EXPECT_EQ(block.find("发布失败"), Text::npos) << block;
    const auto entries = state_->journal.DoubtEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].stage, PublishJournal::DoubtEntry::Stage::kWaiting);
  } else {
    EXPECT_NE(block.find("发布内容中  \r\n发布失败\r\n"), Text::npos) << block;
  }

  back.Listen();
  RunAgain(id);
  if (c.inDoubt) {
    EXPECT_EQ(back.Count("POST"), 1u);
    EXPECT_NE(host_.progress.find("发布结果未知，未重复发布：" + a1 + "\r\n"), Text::npos);
  } else {
    EXPECT_EQ(back.Count("POST"), c.refuse ? 1u : 2u);
    EXPECT_NE(LogFile().find(PublishedLine(a1)), Text::npos);
  }
}

class StopDuringPauseTest : public RunPromisesTest, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(PublishesAtOnce, StopDuringPauseTest, ::testing::Values(1, 4));

// The back end asks for 30 s; the run says so, and a stop ends the wait at
// once: the refused POST is not sent again, nothing is in doubt, and the next
// run posts each article once.
TEST_P(StopDuringPauseTest, AStopEndsARetryAfterAndNothingIsSentAgain) {
  std::atomic<bool> open{false};
  RawServer back([&](const RawServer::Request&) -> RawServer::Answer {
    if (open) return {Way::kWhole, RawServer::Response(200, "<p>发布成功</p>")};
    return {Way::kWhole, RawServer::Response(429, "慢一点", "Retry-After: 30\r\n")};
  });
  std::vector<Text> articles;
  const Text id = AddTaskPostingTo(back, 3, &articles);
  state_->settings.publishesAtOnce = GetParam();
  host_.onProgress = [&](const Text& line) {
    if (line == "服务器要求等待 30 秒\r\n") host_.stop = true;
  };

  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(runner_->StartTask(id));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_NE(host_.progress.find("服务器要求等待 30 秒\r\n"), Text::npos);
  EXPECT_NE(host_.returned.find("服务器要求等待 30 秒\r\n"), Text::npos);
  const std::size_t firstRunPosts = back.Count("POST");
  ASSERT_GE(firstRunPosts, 1u);
  // Each article's POST once at most: none sent again after the stop.
  std::vector<std::string> bodies;
  for (const auto& r : back.Requests()) bodies.push_back(r.body);
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(std::adjacent_find(bodies.begin(), bodies.end()), bodies.end());
  EXPECT_TRUE(state_->journal.Doubts().empty());
  EXPECT_EQ(LogFile().find("采集并发布成功"), Text::npos);

  open = true;
  RunAgain(id);
  EXPECT_EQ(back.Count("POST"), firstRunPosts + articles.size());
  for (const Text& article : articles) {
    EXPECT_NE(LogFile().find(PublishedLine(article)), Text::npos) << article;
  }
}

// Pages fetched ahead queue for a host that wants 2 s between requests, some
// longer than the 10 s a request may take: the wait is no failure, and every
// article goes out whole.
TEST_F(RunPromisesTest, WaitingForASlowHostIsNoFailure) {
  RawServer back([](const RawServer::Request&) -> RawServer::Answer {
    return {Way::kWhole, RawServer::Response(200, "<p>发布成功</p>")};
  });
  std::vector<Text> articles;
  const Text id = AddTaskPostingTo(back, 8, &articles);
  site_.getDelayMs = 4;
  state_->web.SetHostLimits({4, std::chrono::milliseconds(2000)});

  ASSERT_TRUE(runner_->StartTask(id));
  EXPECT_EQ(host_.progress.find("页面没有取回"), Text::npos) << host_.progress;
  const auto posts = back.Requests();
  ASSERT_EQ(posts.size(), articles.size());
  for (std::size_t i = 0; i < posts.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    EXPECT_EQ(posts[i].body, "title=" + FormEncode("标题" + n) + "&body=" + FormEncode("正文" + n));
  }
}

// The pages held ahead never take more than the budget; one that does not
// fit waits, and one larger than the whole budget is left to the run.
TEST(FetchAheadBudget, PagesHeldAheadStayWithinTheBudget) {
  httplib::Server server;
  server.Get(R"(/p/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int n = std::stoi(req.matches[1]);
    res.set_content(std::string(n == 5 ? 300000 : 60000, static_cast<char>('a' + n)), "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  const auto url = [port](int n) {
    return "http://127.0.0.1:" + std::to_string(port) + "/p/" + std::to_string(n);
  };

  WebSession web;
  RequestFailureRelay relay;
  std::atomic<bool> stop{false};
  constexpr std::int64_t kBudget = 150000;
  {
    FetchAhead ahead(
        web, relay, 3, stop, [] { return true; }, kBudget);
    ahead.NoteRoundTrip(std::chrono::milliseconds(5));
    for (int n = 1; n <= 6; ++n) ahead.Queue(url(n));
    std::int64_t most = 0;
    for (int i = 0; i < 100; ++i) {
      most = std::max(most, ahead.Held());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EventHost quiet;
    for (int n = 1; n <= 6; ++n) {
      most = std::max(most, ahead.Held());
      const std::optional<FetchAhead::Fetched> page = ahead.Take(url(n), quiet);
      // None: not fetched ahead (larger than the budget, or not started
      // yet), the run fetches it itself.
      if (!page) continue;
      EXPECT_TRUE(page->result.whole);
      EXPECT_EQ(page->result.body, Bytes(n == 5 ? 300000 : 60000, static_cast<char>('a' + n)));
    }
    EXPECT_LE(most, kBudget);
    EXPECT_GT(most, 0);
  }
  server.stop();
  listener.join();
}

}  // namespace
}  // namespace xl
