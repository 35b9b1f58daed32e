// Whole task runs through TaskRunner: a real task database in a temporary run
// directory, a recording host, and a source site with a publishing back end
// served on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/process_state.hpp"
#include "engine/task_runner.hpp"
#include "run_fixture.hpp"
#include "run_site.hpp"
#include "text/encoding.hpp"
#include "text/host.hpp"
#include "text/paths.hpp"
#include "text/stream.hpp"

namespace xl {
namespace {

namespace fs = std::filesystem;
using run_test::CutTag;
using run_test::RecordingHost;
using run_test::RunDirTest;
using namespace run_test;

TEST_F(TaskRunTest, SmallRunProgressAndReturnedTextExactly) {
  SetList("/list1.html", {"/a/1.html", "/a/2.html"});
  SetList("/list2.html", {});
  site_.SetPage("/a/1.html", Article("T1", "a b&c"));
  site_.SetPage("/a/2.html", Article("坏", "x"));
  TaskRecord task = BaseTask();
  task.zjUrl = site_.Url("/list1.html") + "\r\n" + site_.Url("/list2.html") + "\r\n";
  const Text id = AddStandardTask(task);

  ASSERT_TRUE(runner_->StartTask(id));

  const Text a1 = site_.Url("/a/1.html"), a2 = site_.Url("/a/2.html");
  const Text expected = "开始采集  " + id + "\r\n" +
                        "正在登陆后台\r\n"
                        "登陆成功\r\n"
                        "开始采集列表地址  " +
                        site_.Url("/list1.html") + "\r\n" +
                        "采集到 2 个地址  \r\n"
                        "采集页面地址 " +
                        a1 + "\r\n" +
                        "发布内容中  \r\n"
                        "发布成功 \r\n"
                        "采集页面地址： " +
                        a1 + "采集并发布成功\r\n" + "采集页面地址 " + a2 + "\r\n" +
                        "发布内容中  \r\n"
                        "发布失败\r\n"
                        "开始采集列表地址  " +
                        site_.Url("/list2.html") + "\r\n" +
                        "采集到 0 个地址  \r\n"
                        "任务完成\r\n";
  EXPECT_EQ(host_.progress, expected);
  EXPECT_EQ(state_->log.WholeText(), expected);
  EXPECT_EQ(LogFile(), expected);

  const Text publishAddress = site_.Url("/publish");
  const Text returned =
      "标题： T1\r\n" + kRule + "[标签:标题]内容处理后： T1\r\n" + "内容： a b&c\r\n" + kRule +
      "[标签:内容]内容处理后： a b&c\r\n" + "新发布网址： " + publishAddress + "\r\n" + kRule +
      "新发布数据： title=T1&body=a+b%26c\r\n" + kRule + "标题： 坏\r\n" + kRule +
      "[标签:标题]内容处理后： 坏\r\n" + "内容： x\r\n" + kRule + "[标签:内容]内容处理后： x\r\n" +
      "新发布网址： " + publishAddress + "\r\n" + kRule + "新发布数据： title=%BB%B5&body=x\r\n" +
      kRule + "返回内容：HTTP 200\r\n<p>请先登录</p>\r\n" + kRule +
      // Why the second list page gave nothing.
      "列表页没有采集到地址（页面里没有地址开始字符串）：" + site_.Url("/list2.html") + "\r\n";
  EXPECT_EQ(host_.returned, returned);
  EXPECT_EQ(host_.status, "本次共采集  4 条内容");
  EXPECT_EQ(state_->collectedCount, 4);
}

// "http://127.0.0.1:P/x" with userInfo + "@" before the host.
Text WithUser(const Text& url, std::string_view userInfo) {
  return "http://" + Text(userInfo) + "@" + url.substr(7);
}

TEST_F(TaskRunTest, CredentialsInAddressesGoAsBasicAuthAndAreNeverShownOrStored) {
  SetList("/list1.html", {"/a/1.html"});
  site_.SetPage("/a/1.html", Article("T1", "B"));
  TaskRecord task = BaseTask();
  task.zjposta = WithUser(site_.Url("/login"), "admin:p%40ss%20word");
  task.zjposturl = WithUser(site_.Url("/publish"), "admin:p%40ss%20word");
  task.zjprefix = WithUser(site_.Url(""), "reader:r%25d");
  const Text id = AddStandardTask(task);

  ASSERT_TRUE(runner_->StartTask(id));

  // Percent-decoded, as Basic authentication, with the first request.
  const std::string admin = "Basic YWRtaW46cEBzcyB3b3Jk";  // admin:p@ss word
  const std::string reader = "Basic cmVhZGVyOnIlZA==";     // reader:r%d
  std::map<std::string, std::string> auth;
  for (const Site::Seen& seen : site_.Requests()) {
    auth[seen.method + " " + seen.target] = seen.authorization;
    EXPECT_EQ(seen.referer.find('@'), std::string::npos) << seen.referer;
  }
  EXPECT_EQ(auth["POST /login"], admin);
  EXPECT_EQ(auth["POST /publish"], admin);
  EXPECT_EQ(auth["GET /a/1.html"], reader);
  EXPECT_EQ(auth["GET /list1.html"], "");
  ASSERT_EQ(site_.Published().size(), 1u);

  const Text article = WithUser(site_.Url("/a/1.html"), "reader:***");
  EXPECT_NE(host_.progress.find("登陆成功\r\n"), Text::npos) << host_.progress;
  EXPECT_NE(host_.progress.find("采集页面地址 " + article + "\r\n"), Text::npos);
  EXPECT_NE(host_.progress.find(PublishedLine(article)), Text::npos);
  EXPECT_NE(host_.returned.find("新发布网址： " + WithUser(site_.Url("/publish"), "admin:***")),
            Text::npos);
  for (const Text& shown :
       {host_.progress, host_.returned, LogFile(), ReadWholeFile(JournalFile())}) {
    EXPECT_EQ(shown.find("p%40ss"), Text::npos) << shown;
    EXPECT_EQ(shown.find("r%25d"), Text::npos) << shown;
  }
  // Known by its masked address, the article is not posted again.
  NewProcess();
  ASSERT_TRUE(runner_->StartTask(id));
  EXPECT_EQ(site_.Published().size(), 1u);
}

TEST_F(TaskRunTest, CredentialsDoNotFollowARedirectionToAnotherOrigin) {
  // A 307 would carry the POST's data to the other origin: it is not followed.
  // A 302 is followed as a GET, without the password.
  for (const int status : {307, 302}) {
    SCOPED_TRACE(status);
    NewProcess();
    Site other;
    site_.redirectTo = other.Url("/publish");
    site_.redirectStatus = status;
    SetList("/list1.html", {"/a/1.html"});
    site_.SetPage("/a/1.html", Article("T1", "B"));
    TaskRecord task = BaseTask();
    task.zjposturl = WithUser(site_.Url("/moved"), "admin:secret");
    ASSERT_TRUE(runner_->StartTask(AddStandardTask(task)));

    const auto here = site_.Requests();
    const auto there = other.Requests();
    ASSERT_FALSE(here.empty());
    EXPECT_EQ(here.back().target, "/moved");
    EXPECT_EQ(here.back().authorization, "Basic YWRtaW46c2VjcmV0");  // admin:secret
    EXPECT_TRUE(other.Published().empty());
    if (status == 307) {
      EXPECT_TRUE(there.empty());
      continue;
    }
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0].method, "GET");
    EXPECT_EQ(there[0].authorization, "");
    EXPECT_EQ(there[0].referer.find("secret"), std::string::npos) << there[0].referer;
  }
}

// A failed login or publish puts the back end's answer into the returned
// text; the progress lines stay as they were.
TEST_F(TaskRunTest, AFailureShowsTheBackEndsAnswer) {
  SetList("/list1.html", {"/a/1.html"});
  site_.SetPage("/a/1.html", Article("T1", "B"));
  const Text longAnswer = Text(2500, 'x');
  struct Case {
    const char* name;
    std::function<void(TaskRecord&)> setUp;
    Text answer;  // expected in the returned text
  } cases[] = {
      {"error status",
       [this](TaskRecord&) {
         site_.publishStatus = 500;
         site_.publishAnswer = "<h1>数据库错误</h1>";
       },
       "返回内容：HTTP 500\r\n<h1>数据库错误</h1>\r\n" + kRule},
      {"wrong password",
       [this](TaskRecord& t) {
         t.zjpostb = "user=admin&pass=wrong";
         site_.rejectedTitle = "T1";  // the session still has the cookie of an earlier run
       },
       "返回内容：HTTP 200\r\n<html>密码错误</html>\r\n" + kRule},
      {"nobody listening", [](TaskRecord& t) { t.zjposturl = "http://127.0.0.1:1/publish"; },
       "返回内容：没有回应（连接被拒绝 (Couldn't connect to server)）\r\n" + kRule},
      {"long answer",
       [&](TaskRecord&) {
         site_.publishStatus = 403;
         site_.publishAnswer = "甲" + longAnswer;
       },
       "返回内容：HTTP 403\r\n甲" + longAnswer.substr(0, 1999) + "……\r\n" + kRule},
      {"not the charset said",
       [this](TaskRecord& t) {
         t.zjcharsetB = "utf-8";
         site_.publishAnswer = "<p>失败</p>";  // GBK bytes
       },
       "返回内容：HTTP 200\r\n（回应无法按发布网站编码 utf-8 解码，共 11 字节）\r\n" + kRule},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site_.publishAnswer.clear();
    site_.publishStatus = 200;
    site_.rejectedTitle = "坏";
    TaskRecord task = BaseTask();
    c.setUp(task);
    const Text id = AddStandardTask(task);
    host_.progress.clear();
    host_.returned.clear();
    ASSERT_TRUE(runner_->StartTask(id));
    EXPECT_NE(host_.returned.find(c.answer), Text::npos) << host_.returned;
    EXPECT_NE(host_.progress.find("采集页面地址 " + site_.Url("/a/1.html") +
                                  "\r\n发布内容中  \r\n发布失败\r\n"),
              Text::npos)
        << host_.progress;
  }
  // A login and a publish that worked add no answer.
  host_.returned.clear();
  site_.publishAnswer.clear();
  site_.rejectedTitle = "坏";
  ASSERT_TRUE(runner_->StartTask(AddStandardTask(BaseTask())));
  EXPECT_NE(host_.progress.find("发布成功 \r\n"), Text::npos);
  EXPECT_EQ(host_.returned.find("返回内容："), Text::npos) << host_.returned;
}

TEST_F(TaskRunTest, WithoutALoginAddressNoLoginIsSent) {
  SetList("/list1.html", {});
  for (const char* address : {"", " \t "}) {
    TaskRecord task = BaseTask();
    task.zjposta = address;
    host_.progress.clear();
    ASSERT_TRUE(runner_->StartTask(AddTask(task)));
    EXPECT_EQ(site_.Logins(), 0);
    EXPECT_NE(host_.progress.find("正在登陆后台\r\n未设置后台登陆\r\n"), Text::npos)
        << host_.progress;
    EXPECT_EQ(host_.progress.find("登陆失败"), Text::npos);
  }
}

// Also an id that is no number (a timed entry may hold one): no task, which
// is no failure of the database.
TEST_F(TaskRunTest, MissingTaskLogsInToNothingAndEnds) {
  for (const Text id : {"999", "", "5a"}) {
    NewProcess();
    ASSERT_TRUE(runner_->StartTask(id));
    EXPECT_EQ(host_.progress, "开始采集  " + id + "\r\n正在登陆后台\r\n登陆失败\r\n任务完成\r\n");
    EXPECT_EQ(runner_->StoreFailure(), "") << id;
    EXPECT_EQ(host_.recordFailed, "") << id;
  }
}

struct Charsets {
  bool utf8Source, utf8Back;
};

void PrintTo(const Charsets& c, std::ostream* os) {
  *os << (c.utf8Source ? "utf-8" : "gb2312") << " to " << (c.utf8Back ? "utf-8" : "gb2312");
}

class CharsetPairTest : public TaskRunTest, public testing::WithParamInterface<Charsets> {};

TEST_P(CharsetPairTest, ChineseArticlesReachTheBackEnd) {
  site_.utf8Source = GetParam().utf8Source;
  site_.utf8Back = GetParam().utf8Back;
  SetList("/list1.html", {"/a/1.html", "/a/2.html"});
  site_.SetPage("/a/1.html", Article("春天的故事", "第一段，内容。"));
  site_.SetPage("/a/2.html", Article("夏日", "第二篇"));
  const Text id = AddStandardTask(BaseTask());

  ASSERT_TRUE(runner_->StartTask(id));

  EXPECT_NE(host_.progress.find("登陆成功\r\n"), Text::npos) << host_.progress;
  const auto published = site_.Published();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_TRUE(published[0].hadCookie);
  EXPECT_EQ(published[0].form.at("title"), ToBack("春天的故事"));
  EXPECT_EQ(published[0].form.at("body"), ToBack("第一段，内容。"));
  EXPECT_EQ(published[1].form.at("title"), ToBack("夏日"));
  if (site_.utf8Back) {
    EXPECT_EQ(published[1].form.at("title"), U8(u8"夏日"));
  }
  EXPECT_TRUE(state_->log.IsPublished(site_.Url("/a/1.html")));
  EXPECT_TRUE(state_->log.IsPublished(site_.Url("/a/2.html")));
  // The returned text shows the value as the user reads it, whatever the
  // publishing charset.
  EXPECT_NE(host_.returned.find("[标签:标题]内容处理后： 夏日\r\n"), Text::npos);
  EXPECT_NE(host_.returned.find("标题： 夏日\r\n"), Text::npos);
}

INSTANTIATE_TEST_SUITE_P(Pairs, CharsetPairTest,
                         testing::Values(Charsets{false, false}, Charsets{false, true},
                                         Charsets{true, false}, Charsets{true, true}),
                         [](const auto& info) {
                           return std::string(info.param.utf8Source ? "Utf8" : "Gbk") + "To" +
                                  (info.param.utf8Back ? "Utf8" : "Gbk");
                         });

TEST_F(TaskRunTest, FailedLoginSendsNoCookieAndPublishFails) {
  SetList("/list1.html", {"/a/1.html"});
  site_.SetPage("/a/1.html", Article("T", "B"));
  TaskRecord task = BaseTask();
  task.zjpostb = "user=admin&pass=wrong";
  const Text id = AddStandardTask(task);
  ASSERT_TRUE(runner_->StartTask(id));
  EXPECT_NE(host_.progress.find("正在登陆后台\r\n登陆失败\r\n"), Text::npos);
  EXPECT_NE(host_.progress.find("发布内容中  \r\n发布失败\r\n"), Text::npos);
  EXPECT_FALSE(state_->log.IsPublished(site_.Url("/a/1.html")));
  const auto published = site_.Published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_FALSE(published[0].hadCookie);
}

TEST_F(TaskRunTest, LoginBodyIsSentExactlyAsStored) {
  site_.loginBody = "u=a b&p=%zz+";
  SetList("/list1.html", {});
  TaskRecord task = BaseTask();
  task.zjpostb = site_.loginBody;
  ASSERT_TRUE(runner_->StartTask(AddTask(task)));
  EXPECT_NE(host_.progress.find("登陆成功\r\n"), Text::npos);
}

TEST_F(TaskRunTest, SecondRunPublishesNothingAgain) {
  SetList("/list1.html", {"/a/1.html", "/a/2.html", "/a/1.html"});
  site_.SetPage("/a/1.html", Article("T1", "B1"));
  site_.SetPage("/a/2.html", Article("坏", "B2"));  // rejected by the back end
  const Text id = AddStandardTask(BaseTask());
  ASSERT_TRUE(runner_->StartTask(id));
  ASSERT_EQ(site_.Published().size(), 2u);

  const std::size_t before = host_.progress.size();
  ASSERT_TRUE(runner_->StartTask(id));
  const Text second = host_.progress.substr(before);
  EXPECT_EQ(second.find("采集页面地址 " + site_.Url("/a/1.html")), Text::npos) << second;
  EXPECT_NE(second.find("采集到 2 个地址  \r\n"), Text::npos);
  // The failed one is tried again.
  EXPECT_NE(second.find("采集页面地址 " + site_.Url("/a/2.html") + "\r\n"), Text::npos);
  EXPECT_EQ(site_.Published().size(), 3u);

  // A later program start remembers through 日志.log.
  const Text history = LogFile();
  EXPECT_EQ(history, state_->log.WholeText());
  NewProcess();
  EXPECT_EQ(state_->log.WholeText(), history);
  ASSERT_TRUE(runner_->StartTask(id));
  EXPECT_EQ(host_.progress.find("采集页面地址 " + site_.Url("/a/1.html")), Text::npos);
  EXPECT_EQ(site_.Published().size(), 4u);
  EXPECT_EQ(LogFile(), history + host_.progress);
}

TEST_F(TaskRunTest, TextWorkOnEveryKindOfTag) {
  SetList("/list1.html", {"/a/1.html"});
  site_.SetPage("/a/1.html",
                "<div class=\"c\"><SCRIPT type=\"x\">\r\nvar a = 1;\r\n</script><p>甲乙</p></div>"
                "<em>一二三四五六七八九十</em>");
  site_.SetPage("/side.html", "<i>侧栏值</i>");
  TaskRecord task = BaseTask();
  task.zjHTML = "<script.*?</script>\r\n\r\n([unclosed\r\n<[^>]+>";
  task.zjkeywords = "甲--->乙\r\n乙--->丙\r\nnoseparator";
  task.zjkeywordsb = "KW";
  task.zjkeywordsc = "2";
  task.zjpost =
      "body=[标签:内容]&sum=[标签:摘要]&c1=[标签:固定]&c2=[标签:随机]&c3=[标签:数字]"
      "&c4=[标签:行]&side=[标签:侧栏]";
  const Text id = AddTask(task);
  ASSERT_TRUE(WriteTagType(state_->IniPath(), id, "摘要"));
  AddTag(id, CutTag("内容", "<div class=\"c\">", "</div>"));
  AddTag(id, CutTag("摘要", "<em>", "</em>"));
  TagRecord fixed = CustomTag("固定", "1");
  fixed.zjbtxt1 = "固定 文字";
  AddTag(id, fixed);
  TagRecord draws = CustomTag("随机", "2");
  draws.zjbtxt2a = "z";
  draws.zjbtxt2b = "3";
  AddTag(id, draws);
  TagRecord number = CustomTag("数字", "3");
  number.zjbtxt3a = "5";
  number.zjbtxt3b = "5";
  AddTag(id, number);
  TagRecord line = CustomTag("行", "4");
  line.zjbtxt4 = "唯一一行";
  AddTag(id, line);
  TagRecord side = CutTag("侧栏", "<i>", "</i>");
  side.zjbRUL = site_.Url("/side.html");
  AddTag(id, side);

  ASSERT_TRUE(runner_->StartTask(id));

  const auto published = site_.Published();
  ASSERT_EQ(published.size(), 1u);
  const auto& form = published[0].form;
  EXPECT_EQ(form.at("body"), "丙丙");
  const Text summary = form.at("sum");
  EXPECT_EQ(std::count(summary.begin(), summary.end(), 'K'), 2) << summary;
  EXPECT_EQ(WithoutKeywords(summary), "一二三四五六七八九十") << summary;
  EXPECT_EQ(form.at("c1"), "固定 文字");
  EXPECT_EQ(form.at("c2"), "zzz");
  EXPECT_EQ(form.at("c3"), "5");
  EXPECT_EQ(form.at("c4"), "唯一一行");
  EXPECT_EQ(form.at("side"), "侧栏值");
  // The value is shown before the removal patterns and keyword work.
  EXPECT_NE(
      host_.returned.find("内容： <SCRIPT type=\"x\">\r\nvar a = 1;\r\n</script><p>甲乙</p>\r\n"),
      Text::npos);
  EXPECT_EQ(host_.status, "本次共采集  7 条内容");
}

// A tag with a page of its own and no markers takes that whole page (a
// token page, say); without a page of its own, no markers still cut nothing.
TEST_F(TaskRunTest, ATagWithItsOwnPageAndNoMarkersTakesTheWholePage) {
  SetList("/list1.html", {"/a/1.html"});
  site_.SetPage("/a/1.html", Article("T1", "B"));
  site_.SetPage("/token.txt", "a1b2+c/令");
  TaskRecord task = BaseTask();
  task.zjpost = "title=[标签:标题]&token=[标签:令牌]&none=[标签:无]";
  const Text id = AddStandardTask(task);
  TagRecord token = CutTag("令牌", "", "");
  token.zjbRUL = site_.Url("/token.txt");
  AddTag(id, token);
  AddTag(id, CutTag("无", "", ""));

  ASSERT_TRUE(runner_->StartTask(id));
  const auto published = site_.Published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].form.at("token"), "a1b2+c/令");
  EXPECT_EQ(published[0].form.at("none"), "");
  EXPECT_EQ(published[0].form.at("title"), "T1");
}

TEST_F(TaskRunTest, InsertionForAllTagsAndNoneWhenUnset) {
  SetList("/list1.html", {"/a/1.html"});
  site_.SetPage("/a/1.html", Article("一二三四五六", "七八九十一二"));
  TaskRecord task = BaseTask();
  task.zjkeywordsb = "KW";
  const Text all = AddStandardTask(task);
  ASSERT_TRUE(WriteTagType(state_->IniPath(), all, "全部"));
  ASSERT_TRUE(runner_->StartTask(all));
  const Text none = AddStandardTask(task);
  state_->log.Replace("");  // forget the first run so the article is collected again
  ASSERT_TRUE(runner_->StartTask(none));
  const auto published = site_.Published();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_NE(published[0].form.at("title").find(" KW"), std::string::npos);
  EXPECT_NE(published[0].form.at("body").find(" KW"), std::string::npos);
  EXPECT_EQ(published[1].form.at("title"), "一二三四五六");
  EXPECT_EQ(published[1].form.at("body"), "七八九十一二");
}

TEST_F(TaskRunTest, SpecialCharactersReachTheBackEndIntact) {
  site_.utf8Back = true;
  SetList("/list1.html", {"/a/1.html"});
  const Text title = "中&y=z+w%v q";
  site_.SetPage("/a/1.html", Article(title, "100% a+b=c & d"));
  TaskRecord task = BaseTask();
  task.zjposturl = site_.Url("/publish?t=[标签:标题]&from=xl");
  const Text id = AddStandardTask(task);
  ASSERT_TRUE(runner_->StartTask(id));
  const auto published = site_.Published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].form.at("title"), U8(u8"中&y=z+w%v q"));
  EXPECT_EQ(published[0].form.at("body"), "100% a+b=c & d");
  EXPECT_EQ(published[0].query.at("t"), U8(u8"中&y=z+w%v q"));
  EXPECT_EQ(published[0].query.at("from"), "xl");
  const Text sent = "title=%E4%B8%AD%26y%3Dz%2Bw%25v+q&body=100%25+a%2Bb%3Dc+%26+d";
  EXPECT_EQ(published[0].body, sent);
  // In the address a blank is "%20": "+" there is a plus sign to many back ends.
  EXPECT_EQ(published[0].target, "/publish?t=%E4%B8%AD%26y%3Dz%2Bw%25v%20q&from=xl");
  EXPECT_NE(host_.returned.find("新发布数据： " + sent + "\r\n"), Text::npos);
  EXPECT_NE(
      host_.returned.find("新发布网址： " + site_.Url("/publish?t=%E4%B8%AD%26y%3Dz%2Bw%25v%20q") +
                          "&from=xl\r\n"),
      Text::npos);
  EXPECT_NE(host_.returned.find("[标签:标题]内容处理后： 中&y=z+w%v q\r\n"), Text::npos);
}

// Characters GBK lacks (U+00A0, an emoji, the copyright and euro signs)
// become references on the way in; a UTF-8 back end gets the characters
// themselves, in the form and in the address, and the page's own references
// stay; a GBK back end keeps the references.
class ForeignCharacterTest : public TaskRunTest, public testing::WithParamInterface<bool> {};

TEST_P(ForeignCharacterTest, Utf8SourceReachesTheBackEndAsItsOwnText) {
  site_.utf8Source = true;
  site_.utf8Back = GetParam();
  SetList("/list1.html", {"/a/1.html"});
  site_.SetRawPage("/a/1.html", U8(u8"<h1>第\u00A01\u00A0章 笑\U0001F600</h1>"
                                   u8"<div class=\"c\">a&#60;b &#20013; \u00A9 \u20AC5</div>"));
  TaskRecord task = BaseTask();
  task.zjposturl = site_.Url("/publish?t=[标签:标题]");
  const Text id = AddStandardTask(task);
  ASSERT_TRUE(runner_->StartTask(id));
  const auto published = site_.Published();
  ASSERT_EQ(published.size(), 1u);
  if (GetParam()) {
    EXPECT_EQ(published[0].form.at("title"), U8(u8"第\u00A01\u00A0章 笑\U0001F600"));
    EXPECT_EQ(published[0].query.at("t"), U8(u8"第\u00A01\u00A0章 笑\U0001F600"));
    EXPECT_EQ(published[0].form.at("body"), U8(u8"a&#60;b &#20013; \u00A9 \u20AC5"));
  } else {
    EXPECT_EQ(published[0].form.at("title"), Text("第&#160;1&#160;章 笑&#128512;"));
    EXPECT_EQ(published[0].query.at("t"), Text("第&#160;1&#160;章 笑&#128512;"));
    EXPECT_EQ(published[0].form.at("body"), Text("a&#60;b &#20013; &#169; &#8364;5"));
  }
  // The user reads the text as the program holds it.
  EXPECT_NE(host_.returned.find("标题： 第&#160;1&#160;章 笑&#128512;\r\n"), Text::npos);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, ForeignCharacterTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "Utf8" : "Gbk"; });

TEST_F(TaskRunTest, StopEndsTheWaitAndTheRunAfterTheArticle) {
  SetList("/list1.html", {"/a/1.html", "/a/2.html", "/a/3.html"});
  SetList("/list2.html", {"/a/2.html"});
  for (const char* path : {"/a/1.html", "/a/2.html", "/a/3.html"}) {
    site_.SetPage(path, Article(path, "B"));
  }
  TaskRecord task = BaseTask();
  task.zjUrl = site_.Url("/list1.html") + "\r\n" + site_.Url("/list2.html");
  task.zjtime = "600";  // ten minutes unless the stop ends the wait
  const Text id = AddStandardTask(task);
  host_.stop = true;  // left over from an earlier stop: the task command clears it
  // The stop click arrives while the run waits after the first article.
  bool published = false;
  host_.onProgress = [&](const Text& line) { published |= line == "发布成功 \r\n"; };
  Text fileDuringWait;
  host_.onEvents = [&] {
    if (!published || host_.stop) return;
    fileDuringWait = LogFile();  // saved before the wait
    host_.stop = true;
  };
  const std::int64_t start = TickCount();
  ASSERT_TRUE(runner_->StartTask(id));
  EXPECT_LT(TickCount() - start, 60000);
  EXPECT_EQ(site_.Published().size(), 1u);
  const Text tail = "采集页面地址： " + site_.Url("/a/1.html") + "采集并发布成功\r\n任务完成\r\n";
  ASSERT_GE(host_.progress.size(), tail.size());
  EXPECT_EQ(host_.progress.substr(host_.progress.size() - tail.size()), tail);
  EXPECT_EQ(fileDuringWait + "任务完成\r\n", host_.progress);
  EXPECT_EQ(LogFile(), host_.progress);
}

TEST_F(TaskRunTest, TimedRunKeepsTheStopFlag) {
  SetList("/list1.html", {"/a/1.html", "/a/2.html"});
  site_.SetPage("/a/1.html", Article("T1", "B"));
  site_.SetPage("/a/2.html", Article("T2", "B"));
  const Text id = AddStandardTask(BaseTask());
  host_.stop = true;
  ASSERT_TRUE(runner_->RunTask(id));
  // One article, then the stop test after it ends the run.
  EXPECT_EQ(site_.Published().size(), 1u);
  EXPECT_TRUE(host_.stop);
  EXPECT_EQ(host_.progress.find("开始采集  "), Text::npos);
}

TEST_F(TaskRunTest, WaitsAfterEveryAddressAlsoSkippedOnes) {
  SetList("/list1.html", {"/a/1.html", "/a/2.html"});
  site_.SetPage("/a/2.html", Article("T2", "B"));
  TaskRecord task = BaseTask();
  task.zjtime = "1";
  const Text id = AddStandardTask(task);
  state_->log.Append("采集页面地址： " + site_.Url("/a/1.html") + "采集并发布成功\r\n");
  const std::int64_t start = TickCount();
  ASSERT_TRUE(runner_->StartTask(id));
  EXPECT_GE(TickCount() - start, 2 * 999);
  EXPECT_EQ(site_.Published().size(), 1u);
}

TEST_F(TaskRunTest, RefusesASecondRunWhileOneIsUnderWay) {
  SetList("/list1.html", {"/a/1.html"});
  site_.SetPage("/a/1.html", Article("T1", "B"));
  const Text id = AddStandardTask(BaseTask());
  int refused = 0;
  host_.onProgress = [&](const Text& line) {
    if (line != "登陆成功\r\n" && line != "开始采集  " + id + "\r\n") return;
    EXPECT_TRUE(runner_->Running());
    refused += !runner_->StartTask(id);
    refused += !runner_->RunTask(id);
  };
  ASSERT_TRUE(runner_->StartTask(id));
  EXPECT_EQ(refused, 4);
  EXPECT_FALSE(runner_->Running());
  EXPECT_EQ(host_.progress.find("开始采集  " + id, 1), Text::npos);
  EXPECT_EQ(site_.Published().size(), 1u);
}

TEST_F(TaskRunTest, RunKeepsTheTaskItStartedWith) {
  SetList("/list1.html", {"/a/1.html", "/a/2.html"});
  site_.SetPage("/a/1.html", Article("T1", "B"));
  site_.SetPage("/a/2.html", Article("T2", "B"));
  const Text first = AddStandardTask(BaseTask());
  const Text other = AddTask(BaseTask());
  TagRecord foreign = CustomTag("标题", "1");
  foreign.zjbtxt1 = "其他任务";
  AddTag(other, foreign);
  ASSERT_TRUE(WriteTagType(state_->IniPath(), other, "全部"));
  // A focus change in the window during the run.
  host_.onProgress = [&](const Text&) { state_->currentTaskId = other; };
  ASSERT_TRUE(runner_->StartTask(first));
  const auto published = site_.Published();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].form.at("title"), "T1");
  EXPECT_EQ(published[1].form.at("title"), "T2");
}

// A run keeps its tag rows and cif.ini between articles, yet a change made
// during the run applies from the next article on: a tag edited in the window
// (through the run's own store), one edited by another program, and the tag
// type in cif.ini.
TEST_F(TaskRunTest, TagsAndTagTypeChangedDuringARunApplyFromTheNextArticle) {
  SetList("/list1.html", {"/a/1.html", "/a/2.html", "/a/3.html", "/a/4.html"});
  for (const char* n : {"1", "2", "3", "4"}) {
    site_.SetPage("/a/" + std::string(n) + ".html",
                  "<h1>一二三四五六</h1><h2>副" + Text(n) + "</h2><div class=\"c\">B</div>");
  }
  TaskRecord task = BaseTask();
  task.zjkeywordsb = "KW";
  const Text id = AddStandardTask(task);
  const std::vector<TagRecord> tags = state_->store.QueryTags(TagsOfTask(id));
  ASSERT_EQ(tags.size(), 2u);
  const Text title = tags[0].number;
  int done = 0;
  host_.onProgress = [&](const Text& line) {
    if (line != "发布成功 \r\n") return;
    if (++done == 1) {
      EXPECT_TRUE(state_->store.Execute(UpdateTag(title, CutTag("标题", "<h2>", "</h2>"))));
    } else if (done == 2) {
      TaskStore other;
      ASSERT_TRUE(other.Open(state_->DatabasePath()));
      EXPECT_TRUE(other.Execute(UpdateTag(title, CutTag("标题", "<h1>", "</h1>"))));
    } else if (done == 3) {
      EXPECT_TRUE(WriteTagType(state_->IniPath(), id, "标题"));
    }
  };
  ASSERT_TRUE(runner_->StartTask(id));
  const auto published = site_.Published();
  ASSERT_EQ(published.size(), 4u);
  EXPECT_EQ(published[0].form.at("title"), "一二三四五六");
  EXPECT_EQ(published[1].form.at("title"), "副2");
  EXPECT_EQ(published[2].form.at("title"), "一二三四五六");
  const Text last = published[3].form.at("title");
  EXPECT_NE(last.find(" KW"), Text::npos) << last;
  EXPECT_EQ(WithoutKeywords(last), "一二三四五六");
  EXPECT_EQ(published[3].form.at("body"), "B");
}

// The journal's records without their time stamps and checksums (the
// journal's own tests check those).
Text WithoutStampsAndChecksums(const Text& journal) {
  Text out;
  for (const std::string_view line : Split(journal, "\n")) {
    if (line.empty()) continue;
    const std::size_t stamp = line.find('@'), blank = line.find(' ');
    out += Text(line.substr(0, std::min(stamp, blank))) +
           Text(line.substr(blank, line.rfind(' ') - blank)) + "\n";
  }
  return out;
}

// The publish journal: written before the POST and before the progress
// lines, so the next start knows what a run ended abruptly was doing.
TEST_F(TaskRunTest, JournalRecordsEachPostBeforeItGoesOutAndItsOutcomeBeforeTheProgress) {
  SetList("/list1.html", {"/a/1.html", "/a/2.html"});
  site_.SetPage("/a/1.html", Article("T1", "B"));
  site_.SetPage("/a/2.html", Article("坏", "B"));
  const Text id = AddStandardTask(BaseTask());
  const Text a1 = site_.Url("/a/1.html"), a2 = site_.Url("/a/2.html");
  std::vector<Text> atResult;
  const auto records = [this] { return WithoutStampsAndChecksums(ReadWholeFile(JournalFile())); };
  site_.onPublish = records;
  host_.onProgress = [&](const Text& line) {
    if (line == "发布成功 \r\n" || line == "发布失败\r\n") atResult.push_back(records());
  };

  ASSERT_TRUE(runner_->StartTask(id));

  auto rec = [](char kind, const Text& a) {
    return Text(1, kind) + " " + std::to_string(a.size()) + " " + a + "\n";
  };
  const auto posts = site_.Published();
  ASSERT_EQ(posts.size(), 2u);
  ASSERT_EQ(atResult.size(), 2u);
  // Under way (U), being sent (S) as its first byte goes out, sent whole (T),
  // then the outcome: published (P) or not (F).
  const Text first = rec('U', a1) + rec('S', a1) + rec('T', a1) + rec('P', a1);
  // The server may have the whole request before the sender hears it went
  // whole: the sent record (T) may or may not be there yet.
  const auto withoutSent = [&](Text note, const Text& a) {
    if (note.ends_with(rec('T', a))) note.resize(note.size() - rec('T', a).size());
    return note;
  };
  EXPECT_EQ(withoutSent(posts[0].note, a1), rec('U', a1) + rec('S', a1));
  EXPECT_EQ(atResult[0], first);
  EXPECT_EQ(withoutSent(posts[1].note, a2), first + rec('U', a2) + rec('S', a2));
  EXPECT_EQ(atResult[1], first + rec('U', a2) + rec('S', a2) + rec('T', a2) + rec('F', a2));
  // The log has caught up at the end: the journal is compacted.
  EXPECT_EQ(ReadWholeFile(JournalFile()), "");
}

TEST_F(TaskRunTest, AnArticleInDoubtIsNotPostedAgainUntilReleased) {
  SetList("/list1.html", {"/a/1.html", "/a/2.html"});
  site_.SetPage("/a/1.html", Article("T1", "B"));
  site_.SetPage("/a/2.html", Article("T2", "B"));
  const Text id = AddStandardTask(BaseTask());
  const Text a1 = site_.Url("/a/1.html");
  // The process ended during the POST of a1.
  ASSERT_TRUE(state_->journal.Begin(a1));
  NewProcess();

  ASSERT_TRUE(runner_->StartTask(id));

  EXPECT_NE(host_.progress.find("发布结果未知，未重复发布：" + a1 + "\r\n"), Text::npos)
      << host_.progress;
  EXPECT_EQ(host_.progress.find("采集页面地址 " + a1), Text::npos);
  ASSERT_EQ(site_.Published().size(), 1u);
  EXPECT_EQ(site_.Published()[0].form.at("title"), "T2");
  EXPECT_EQ(LogFile(), state_->log.WholeText());
  EXPECT_EQ(state_->journal.Doubts(), std::vector<Text>{a1});

  ASSERT_TRUE(state_->journal.ReleaseDoubts());
  NewProcess();
  ASSERT_TRUE(runner_->StartTask(id));
  ASSERT_EQ(site_.Published().size(), 2u);
  EXPECT_EQ(site_.Published()[1].form.at("title"), "T1");
}

TEST_F(TaskRunTest, ALogThatCannotBeWrittenStopsTheRunAfterTheArticleAndLosesNothing) {
  SetList("/list1.html", {"/a/1.html", "/a/2.html", "/a/3.html"});
  for (const char* n : {"1", "2", "3"}) {
    site_.SetPage("/a/" + std::string(n) + ".html", Article("T" + Text(n), "B"));
  }
  const Text id = AddStandardTask(BaseTask());
  fs::create_directory(OsPath(state_->LogPath()));  // a directory in the log's place

  ASSERT_TRUE(runner_->StartTask(id));

  const Text line = "运行记录无法保存，任务已停止：" + state_->LogPath() + "：这是一个目录\r\n";
  EXPECT_NE(host_.progress.find(line), Text::npos) << host_.progress;
  EXPECT_EQ(host_.recordFailed, line);
  EXPECT_EQ(runner_->RecordFailure(), state_->LogPath() + "：这是一个目录");
  EXPECT_EQ(site_.Published().size(), 1u);  // stopped after the article under way
  EXPECT_TRUE(host_.progress.ends_with(line + "任务完成\r\n")) << host_.progress;

  // Once the log can be written again, the next start puts the published
  // line in from the journal: the article is not posted a second time.
  fs::remove(OsPath(state_->LogPath()));
  NewProcess();
  EXPECT_EQ(LogFile(), PublishedLine(site_.Url("/a/1.html")));
  ASSERT_TRUE(runner_->StartTask(id));
  EXPECT_EQ(runner_->RecordFailure(), "");
  EXPECT_EQ(site_.Published().size(), 3u);
  EXPECT_EQ(ReadWholeFile(JournalFile()), "");
}

TEST_F(TaskRunTest, AHistoryThatCannotBeReadStartsNoRun) {
  SetList("/list1.html", {"/a/1.html"});
  site_.SetPage("/a/1.html", Article("T1", "B"));
  const Text id = AddStandardTask(BaseTask());
  fs::create_directory(OsPath(state_->LogPath()));
  NewProcess();
  EXPECT_EQ(state_->log.LoadError(), state_->LogPath() + "：这是一个目录");

  ASSERT_TRUE(runner_->StartTask(id));

  EXPECT_EQ(site_.Logins(), 0);
  EXPECT_TRUE(site_.Published().empty());
  EXPECT_EQ(host_.recordFailed,
            "运行记录无法保存，任务已停止：" + state_->LogPath() + "：这是一个目录\r\n");
}

TEST_F(TaskRunTest, AJournalThatCannotBeWrittenPostsNothing) {
  SetList("/list1.html", {"/a/1.html", "/a/2.html"});
  site_.SetPage("/a/1.html", Article("T1", "B"));
  site_.SetPage("/a/2.html", Article("T2", "B"));
  const Text id = AddStandardTask(BaseTask());
  fs::create_symlink("/dev/full", OsPath(JournalFile()));

  ASSERT_TRUE(runner_->StartTask(id));

  EXPECT_TRUE(site_.Published().empty());
  // A device in the journal's place is refused: records written there would be lost.
  const Text line =
      "运行记录无法保存，任务已停止：" + JournalFile() + "：不是普通文件（可能是管道或设备）\r\n";
  EXPECT_EQ(host_.recordFailed, line);
  // The log still says what happened.
  EXPECT_EQ(LogFile(), host_.progress);
  EXPECT_TRUE(LogFile().ends_with("发布内容中  \r\n" + line + "任务完成\r\n")) << LogFile();
}

// Another program changes the task database and then keeps it locked, as a
// tool holding BEGIN EXCLUSIVE does: the run must see a changed database and
// be unable to read it.
class DatabaseHolder {
 public:
  explicit DatabaseHolder(const Text& database) {
    EXPECT_EQ(sqlite3_open(OsPath(database).c_str(), &db_), SQLITE_OK);
  }
  ~DatabaseHolder() {
    Release();
    sqlite3_close(db_);
  }
  void CommitAChangeAndLock() {
    EXPECT_EQ(sqlite3_exec(db_, "UPDATE jza SET zjName=zjName||'x'; BEGIN EXCLUSIVE", nullptr,
                           nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db_);
  }
  void Release() {
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
};

// The tags of an article cannot be read (the lock outlasts the wait): the
// article is not posted with its placeholders in place, nor journalled as
// under way; the run stops and says why; the next run posts it.
TEST_F(TaskRunTest, TagsLockedBeyondTheWaitStopTheRunBeforeThePost) {
  SetList("/list1.html", {"/a/1.html", "/a/2.html", "/a/3.html"});
  for (const char* n : {"1", "2", "3"}) {
    site_.SetPage("/a/" + std::string(n) + ".html", Article("T" + Text(n), "B"));
  }
  const Text id = AddStandardTask(BaseTask());
  state_->store.SetLockWait(std::chrono::milliseconds(200));
  DatabaseHolder holder(state_->DatabasePath());
  host_.onProgress = [&](const Text& line) {
    if (line == "发布成功 \r\n") holder.CommitAChangeAndLock();
  };

  ASSERT_TRUE(runner_->StartTask(id));
  holder.Release();

  const auto published = site_.Published();
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].form.at("title"), "T1");
  EXPECT_EQ(runner_->StoreFailure(), "database is locked");
  EXPECT_EQ(runner_->RecordFailure(), "");
  const Text line = "任务数据库无法读取，任务已停止：database is locked\r\n";
  EXPECT_EQ(host_.recordFailed, line);
  EXPECT_TRUE(host_.progress.ends_with("采集页面地址 " + site_.Url("/a/2.html") + "\r\n" + line +
                                       "任务完成\r\n"))
      << host_.progress;
  EXPECT_EQ(LogFile(), host_.progress);
  EXPECT_TRUE(state_->journal.Doubts().empty());

  // Once the lock is gone the next run posts the two left, each once.
  host_.onProgress = nullptr;
  ASSERT_TRUE(runner_->StartTask(id));
  EXPECT_EQ(runner_->StoreFailure(), "");
  const auto after = site_.Published();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[1].form.at("title"), "T2");
  EXPECT_EQ(after[2].form.at("title"), "T3");
}

// A lock released within the wait is waited for: nothing fails.
TEST_F(TaskRunTest, TagsLockedForAMomentAreWaitedFor) {
  SetList("/list1.html", {"/a/1.html", "/a/2.html"});
  site_.SetPage("/a/1.html", Article("T1", "B"));
  site_.SetPage("/a/2.html", Article("T2", "B"));
  const Text id = AddStandardTask(BaseTask());
  DatabaseHolder holder(state_->DatabasePath());
  std::thread release;
  host_.onProgress = [&](const Text& line) {
    if (line != "发布成功 \r\n" || release.joinable()) return;
    holder.CommitAChangeAndLock();
    release = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      holder.Release();
    });
  };
  ASSERT_TRUE(runner_->StartTask(id));
  release.join();
  EXPECT_EQ(runner_->StoreFailure(), "");
  const auto published = site_.Published();
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[1].form.at("title"), "T2");
}

// The task row itself cannot be read: no login, no request at all.
TEST_F(TaskRunTest, ATaskRowThatCannotBeReadStartsNothing) {
  SetList("/list1.html", {"/a/1.html"});
  site_.SetPage("/a/1.html", Article("T1", "B"));
  const Text id = AddStandardTask(BaseTask());
  state_->store.SetLockWait(std::chrono::milliseconds(100));
  DatabaseHolder holder(state_->DatabasePath());
  holder.CommitAChangeAndLock();
  ASSERT_TRUE(runner_->StartTask(id));
  holder.Release();
  EXPECT_EQ(site_.Logins(), 0);
  EXPECT_TRUE(site_.Published().empty());
  EXPECT_EQ(runner_->StoreFailure(), "database is locked");
  EXPECT_EQ(host_.progress, "开始采集  " + id +
                                "\r\n任务数据库无法读取，任务已停止：database is locked\r\n"
                                "任务完成\r\n");
}

TEST_F(TaskRunTest, DryRunShowsWhatWouldBePostedAndWritesNothing) {
  SetList("/list1.html", {"/a/1.html", "/a/2.html", "/a/3.html"});
  site_.SetPage("/a/1.html", Article("T1", "B"));
  site_.SetPage("/a/2.html", Article("T2", "a&b"));
  site_.SetPage("/a/3.html", Article("T3", "B"));
  const Text id = AddStandardTask(BaseTask());
  const Text history = PublishedLine(site_.Url("/a/1.html"));
  ASSERT_TRUE(WriteWholeFile(state_->LogPath(), {history}));
  ASSERT_TRUE(WriteWholeFile(JournalFile(), {"U " + std::to_string(site_.Url("/a/3.html").size()) +
                                             " " + site_.Url("/a/3.html") + "\n"}));
  NewProcess();
  const Text journal = ReadWholeFile(JournalFile());
  runner_->SetDryRun(TaskRunner::DryRun::kFull);

  ASSERT_TRUE(runner_->StartTask(id));

  EXPECT_EQ(site_.Logins(), 0);
  EXPECT_TRUE(site_.Published().empty());
  EXPECT_EQ(host_.progress.find("正在登陆后台"), Text::npos);
  EXPECT_EQ(host_.progress.find("采集页面地址 " + site_.Url("/a/1.html")), Text::npos);
  EXPECT_NE(host_.progress.find("发布结果未知，未重复发布：" + site_.Url("/a/3.html")), Text::npos);
  EXPECT_NE(host_.progress.find("采集页面地址 " + site_.Url("/a/2.html")), Text::npos);
  EXPECT_NE(host_.returned.find("新发布网址： " + site_.Url("/publish") + "\r\n" + kRule +
                                "新发布数据： title=T2&body=a%26b\r\n"),
            Text::npos)
      << host_.returned;
  EXPECT_EQ(LogFile(), history);
  EXPECT_EQ(ReadWholeFile(JournalFile()), journal);
}

// By default one line per article; with the login, tags behind it fill.
TEST_F(TaskRunTest, DryRunSummaryLogsInOnlyWhenAskedAndMasksThePassword) {
  SetList("/list1.html", {"/a/1.html"});
  site_.SetPage("/a/1.html", Article("春天", "一二三四五abc"));
  site_.SetPage("/private/author.html", "<i>私密作者</i>");
  TaskRecord task = BaseTask();
  task.zjposturl = WithUser(site_.Url("/publish"), "admin:secret");
  const Text id = AddStandardTask(task);
  TagRecord author = CutTag("作者", "<i>", "</i>");
  author.zjbRUL = site_.Url("/private/author.html");
  AddTag(id, author);
  const Text line = "试发布 " + site_.Url("/a/1.html") + "  标题：春天  内容 8 字  发布到 " +
                    WithUser(site_.Url("/publish"), "admin:***") + "\r\n";

  for (const bool login : {false, true}) {
    SCOPED_TRACE(login);
    host_.progress.clear();
    host_.returned.clear();
    runner_->SetDryRun(TaskRunner::DryRun::kSummary, login);
    ASSERT_TRUE(runner_->StartTask(id));
    EXPECT_EQ(site_.Logins(), login ? 1 : 0);
    EXPECT_TRUE(site_.Published().empty());
    EXPECT_NE(host_.progress.find("采集到 1 个地址  \r\n" + line + "任务完成\r\n"), Text::npos)
        << host_.progress;
    EXPECT_EQ(host_.progress.find("采集页面地址"), Text::npos);
    EXPECT_EQ(host_.returned.find("作者： 私密作者\r\n") != Text::npos, login) << host_.returned;
  }
  EXPECT_FALSE(fs::exists(OsPath(state_->LogPath())));
}

std::vector<std::string> Sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// Everything a run leaves behind, to hold runs side by side.
struct RunOutputs {
  Text progress, returned, logFile;
  std::vector<Text> journalAtOutcomes;  // the journal's bytes at each outcome line
  std::vector<std::string> posts;       // bodies, in the order they arrived
  std::vector<std::string> gets;        // paths fetched
};

class FetchAheadTest : public TaskRunTest {
 protected:
  // A run directory of its own for each run, the same site for all.
  void FreshRunDirectory() {
    runner_.reset();
    state_.reset();
    fs::remove_all(dir_);
    std::string tmpl = (fs::temp_directory_path() / "xl-run-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    NewProcess();
    // As the command-line runner with -v shows them.
    WebReports reports;
    reports.requestFailed = state_->failureRelay.Wrap([this](const Text& address, const Text& why) {
      host_.AppendReturned("请求失败：" + address + "  " + why + "\r\n");
    });
    state_->web.SetReports(std::move(reports));
  }

  // Three list pages (one of them missing); articles published before,
  // refused, rejected and fine; a tag with a page of its own.
  RunOutputs RunTheTask(int fetchAhead, int publishesAtOnce) {
    FreshRunDirectory();
    site_.getDelayMs = 2 * static_cast<int>(FetchAhead::kWorthAhead.count() / 1000);
    state_->settings.fetchAhead = fetchAhead;
    state_->settings.publishesAtOnce = publishesAtOnce;
    const Text refused = "http://127.0.0.1:" + std::to_string(refusedPort_) + "/a/9.html";
    // The refused address right after the rejected article, whose answer
    // comes back with its outcome.
    SetList("/l1.html", {site_.Url("/a/1.html"), site_.Url("/a/2.html"), site_.Url("/a/3.html"),
                         refused, site_.Url("/a/4.html")});
    SetList("/l3.html", {site_.Url("/a/5.html"), site_.Url("/a/6.html")});
    for (int n = 1; n <= 6; ++n) {
      const Text path = "/a/" + std::to_string(n) + ".html";
      site_.SetPage(path, Article(n == 3 ? Text("坏") : "标题" + std::to_string(n), path));
    }
    site_.SetPage("/side.html", "<b>来源网</b>");
    TaskRecord task = BaseTask();
    task.zjprefix = "";
    task.zjUrl = site_.Url("/l1.html") + "\r\n" + site_.Url("/l2-missing.html") + "\r\n" +
                 site_.Url("/l3.html");
    const Text id = AddStandardTask(task);
    TagRecord side = CutTag("来源", "<b>", "</b>");
    side.zjbRUL = site_.Url("/side.html");
    AddTag(id, side);
    // Published by an earlier run: skipped, never fetched.
    state_->log.Append(PublishedLine(site_.Url("/a/2.html")));
    // Answers slow enough that the POSTs of several articles are under way
    // while the run meets the address that refuses: its failure report must
    // still stand in its own article's block.
    site_.onPublish = [] {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      return std::string();
    };

    RunOutputs out;
    host_.onProgress = [&](const Text& line) {
      if (line == "发布成功 \r\n" || line == "发布失败\r\n") {
        out.journalAtOutcomes.push_back(WithoutStampsAndChecksums(ReadWholeFile(JournalFile())));
      }
    };
    const std::size_t postsBefore = site_.Published().size();
    const std::size_t requestsBefore = site_.Requests().size();
    EXPECT_TRUE(runner_->StartTask(id));
    out.progress = host_.progress;
    out.returned = host_.returned;
    out.logFile = LogFile();
    const auto published = site_.Published();
    for (std::size_t i = postsBefore; i < published.size(); ++i) {
      out.posts.push_back(published[i].body);
    }
    const auto requests = site_.Requests();
    for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
      if (requests[i].method == "GET") out.gets.push_back(requests[i].target);
    }
    std::sort(out.gets.begin(), out.gets.end());
    return out;
  }

  int refusedPort_ = ClosedPort();
};

struct Concurrency {
  const char* name;
  int fetchAhead;
  int publishesAtOnce;
};

void PrintTo(const Concurrency& settings, std::ostream* out) {
  *out << settings.name;
}

class ConcurrentRunTest : public FetchAheadTest, public testing::WithParamInterface<Concurrency> {};

INSTANTIATE_TEST_SUITE_P(Settings, ConcurrentRunTest,
                         testing::Values(Concurrency{"FetchAhead", 4, 1},
                                         Concurrency{"FourPublishesAtOnce", 1, 4},
                                         Concurrency{"Both", 4, 4}),
                         [](const testing::TestParamInfo<Concurrency>& info) {
                           return std::string(info.param.name);
                         });

// The same task one request at a time and with requests at once: every
// output the same, byte for byte and in the same order.
TEST_P(ConcurrentRunTest, WritesWhatOneRequestAtATimeWrites) {
  const RunOutputs sequential = RunTheTask(1, 1);
  const RunOutputs concurrent = RunTheTask(GetParam().fetchAhead, GetParam().publishesAtOnce);

  // The run did what the case is about.
  EXPECT_NE(sequential.returned.find("请求失败：http://127.0.0.1:" + std::to_string(refusedPort_)),
            Text::npos);
  // a/1, 3 (rejected), 4, 5, 6; a/9 did not come and is not posted.
  EXPECT_EQ(sequential.posts.size(), 5u);
  ASSERT_EQ(sequential.journalAtOutcomes.size(), 5u);

  EXPECT_EQ(concurrent.progress, sequential.progress);
  EXPECT_EQ(concurrent.returned, sequential.returned);
  EXPECT_EQ(concurrent.logFile, sequential.logFile);
  if (GetParam().publishesAtOnce == 1) {
    // One POST at a time: the same journal at every outcome, the posts in order.
    EXPECT_EQ(concurrent.journalAtOutcomes, sequential.journalAtOutcomes);
    EXPECT_EQ(concurrent.posts, sequential.posts);
  } else {
    EXPECT_EQ(Sorted(concurrent.posts), Sorted(sequential.posts));
  }
  // Nothing fetched that the run did not use; the published article not at all.
  EXPECT_EQ(concurrent.gets, sequential.gets);
  EXPECT_EQ(std::count(concurrent.gets.begin(), concurrent.gets.end(), "/a/2.html"), 0);
}

// A stop while the next article is being fetched ahead from a site that
// never answers: that fetch is given up at once (not after its 10 s time-out),
// nothing more is published, and no worker outlives the run.
TEST_F(TaskRunTest, AStopCancelsTheFetchesAheadAndPublishesNothingMore) {
  SilentServer silent;
  SetList("/list1.html", {site_.Url("/a/1.html"), silent.Url("/a/2.html"), site_.Url("/a/3.html")});
  site_.SetPage("/a/1.html", Article("T1", "B"));
  site_.SetPage("/a/3.html", Article("T3", "B"));
  TaskRecord task = BaseTask();
  task.zjprefix = "";
  const Text id = AddStandardTask(task);
  state_->settings.fetchAhead = 4;
  site_.getDelayMs = 2 * static_cast<int>(FetchAhead::kWorthAhead.count() / 1000);
  host_.onProgress = [&](const Text& line) {
    if (line == PublishedLine(site_.Url("/a/1.html"))) host_.stop = true;
  };
  const std::int64_t start = TickCount();
  ASSERT_TRUE(runner_->StartTask(id));
  EXPECT_LT(TickCount() - start, 5000);
  EXPECT_EQ(site_.Published().size(), 1u);
  const Text tail = PublishedLine(site_.Url("/a/1.html")) + "任务完成\r\n";
  ASSERT_GE(host_.progress.size(), tail.size());
  EXPECT_EQ(host_.progress.substr(host_.progress.size() - tail.size()), tail);
}

// A stop while POSTs are under way never cancels them: a cancelled POST may
// have reached the back end, and its article would be left in doubt. Each
// answer is read and recorded, and nothing more is posted.
TEST_F(TaskRunTest, AStopNeverCancelsAPostUnderWay) {
  std::vector<Text> articles;
  for (int n = 1; n <= 8; ++n) {
    const std::string path = "/a/" + std::to_string(n) + ".html";
    articles.push_back(site_.Url(path));
    site_.SetPage(path, Article("标题" + std::to_string(n), "B"));
  }
  SetList("/list1.html", articles);
  TaskRecord task = BaseTask();
  task.zjprefix = "";
  const Text id = AddStandardTask(task);
  state_->settings.fetchAhead = 4;
  state_->settings.publishesAtOnce = 4;
  // Pages slow enough that fetches ahead are under way whenever the stop comes.
  site_.getDelayMs = 100;
  std::atomic<bool> posted{false};
  site_.onPublish = [&posted] {
    posted = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return std::string();
  };
  host_.onEvents = [&] {
    if (posted) host_.stop = true;
  };
  ASSERT_TRUE(runner_->StartTask(id));

  const std::size_t posts = site_.Published().size();
  ASSERT_GE(posts, 1u);
  EXPECT_LT(posts, articles.size());
  EXPECT_TRUE(state_->journal.Doubts().empty());
  std::size_t logged = 0;
  for (const Text& article : articles) {
    if (LogFile().find(PublishedLine(article)) != Text::npos) ++logged;
  }
  EXPECT_EQ(logged, posts);
}

}  // namespace
}  // namespace xl
