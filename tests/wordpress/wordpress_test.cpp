// Publishing to a real WordPress with the shipped receiver and task templates
// (tools/wordpress), and through the REST API with an application password in
// the publish address. Sources are two small sites served here, one in GBK and
// one in UTF-8; every post is read back through the REST API.
//
// Rows whose names end in one of these need features that other branches
// bring; they fail until those are in:
//   NeedsBasicAuthFromAddress  user:password in the publish address is sent
//                              as HTTP Basic authentication
//   NeedsUtf8BackEnd           a character GBK cannot hold reaches a UTF-8
//                              back end as itself, not as "&#N;"
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <thread>

#include "cli_support.hpp"
#include "text/encoding.hpp"
#include "wordpress_support.hpp"

namespace xl::test {
namespace {

class WordPressEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      wp_ = std::make_unique<WordPress>();
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }
  void TearDown() override { wp_.reset(); }
  WordPress* Get() const { return wp_.get(); }
  const std::string& Error() const { return error_; }

 private:
  std::unique_ptr<WordPress> wp_;
  std::string error_;
};

// One WordPress for the whole program: setting one up takes most of its time.
WordPressEnvironment* const kEnvironment = static_cast<WordPressEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new WordPressEnvironment));

struct Article {
  std::string title;  // UTF-8
  std::string body;   // UTF-8, the HTML between the content markers
};

struct Site {
  std::string name;  // the path prefix it is served under
  bool gbk = false;
  std::vector<Article> articles;
};

// Backslashes that WordPress strips from unslashed data, characters that
// form encoding must carry ("&", "=", "+", "%"), quotes, a link, a blank line.
const Site kGbkSite{
    "gbk",
    true,
    {{U8(u8"星澜新区建成第一座图书馆"),
      U8(u8"<p>图书馆位于新区中心，藏书十万册。</p>\n\n<p>开放时间：每天 "
         u8"9:00—21:00。</p>")},
     {U8(u8"Windows 路径 C:\\新闻\\2026"),
      U8(u8"<p>文件在 C:\\新闻\\2026\\图书馆.txt，正则写作 \\d+\\\\n。</p>")},
     {U8(u8"“引号”、& 与 = 号"), U8(u8"<p>价格 5 元 & 10 元，a+b=c，涨幅 50%。</p>\n<p><a "
                                    u8"href=\"/gbk/1.html\" title='上一篇'>上一篇</a></p>")}}};

const Site kUtf8Site{
    "utf8",
    false,
    {{U8(u8"第 1 章 采集器简介"), U8(u8"<p>采集器读取 UTF-8 网页，发布到 UTF-8 网站。</p>")},
     {U8(u8"反斜杠 \\ 与“引号”"), U8(u8"<p>目录 C:\\xinglan\\User，命令 echo \"a\\tb\"。</p>")}}};

// Characters without a GBK form (the no-break space among them).
const Site kBeyondGbkSite{
    "beyond",
    false,
    {{U8(u8"第\u00a01\u00a0章 «版权» ©"), U8(u8"<p>箭头 ↔，Naïve，表情 😀，欧元 €。</p>")},
     {U8(u8"Ünïcödé ↔ 星澜"), U8(u8"<p>½ ¼ ™ ❤</p>")}}};

std::string Page(const std::string& head, const std::string& body, bool gbk) {
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"" +
                     std::string(gbk ? "gbk" : "utf-8") + "\"><title>" + head +
                     "</title></head><body>\n" + body + "\n</body></html>\n";
  return gbk ? Utf8ToGbkText(html) : html;
}

// The three sites on 127.0.0.1, in the demo site's markup, which the task
// templates expect.
class SourceSites {
 public:
  SourceSites() {
    for (const Site* site : {&kGbkSite, &kUtf8Site, &kBeyondGbkSite}) {
      const std::string type = site->gbk ? "text/html; charset=gbk" : "text/html; charset=utf-8";
      std::string list;
      for (std::size_t i = 0; i < site->articles.size(); ++i) {
        const Article& article = site->articles[i];
        const std::string path = "/" + site->name + "/" + std::to_string(i + 1) + ".html";
        list += "<li><a class=\"art\" href=\"" + path + "\">" + article.title + "</a></li>\n";
        const std::string page = Page(article.title,
                                      "<h1 id=\"title\">" + article.title +
                                          "</h1>\n<div id=\"content\">" + article.body + "</div>",
                                      site->gbk);
        server_.Get(path, [page, type](const httplib::Request&, httplib::Response& reply) {
          reply.set_content(page, type);
        });
      }
      const std::string listPage = Page("list", "<ul>\n" + list + "</ul>", site->gbk);
      server_.Get("/" + site->name + "/list.html",
                  [listPage, type](const httplib::Request&, httplib::Response& reply) {
                    reply.set_content(listPage, type);
                  });
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~SourceSites() {
    server_.stop();
    thread_.join();
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class WordPressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(kEnvironment->Get(), nullptr)
        << "no WordPress for the test: " << kEnvironment->Error();
  }
  WordPress& Wp() { return *kEnvironment->Get(); }

  std::vector<WpPost> PostsAfter(int id) {
    std::vector<WpPost> posts = Wp().Posts();
    std::erase_if(posts, [id](const WpPost& post) { return post.id <= id; });
    return posts;
  }
};

bool ReplaceIn(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) return false;
  text.replace(at, from.size(), to);
  return true;
}

// A body as the templates publish it: their links option makes a
// root-relative link absolute against the source site.
std::string WithAbsoluteLinks(std::string body, const SourceSites& sites) {
  while (ReplaceIn(body, "href=\"/", "href=\"" + sites.Base() + "/")) {
  }
  return body;
}

enum class Way { Receiver, Rest };

// A shipped template pointed at this test's source site and WordPress, with
// the values a user fills in: the site's address, the key, the password.
nlohmann::ordered_json Template(Way way, const Site& site, const SourceSites& sites,
                                WordPress& wp) {
  const char* file = way == Way::Receiver ? "receiver-task.json" : "rest-task.json";
  auto task = nlohmann::ordered_json::parse(
      ReadFileBytes(fs::path(XL_SOURCE_DIR) / "tools/wordpress" / file));
  auto& fields = task.at("task");
  fields["zjUrl"] = sites.Base() + "/" + site.name + "/list.html";
  fields["zjprefix"] = sites.Base();
  fields["zjcharset"] = site.gbk ? "gb2312" : "utf-8";
  std::string address = fields.at("zjposturl");
  std::string data = fields.at("zjpost");
  EXPECT_TRUE(ReplaceIn(address, "127.0.0.1/", "127.0.0.1:" + std::to_string(wp.Port()) + "/"))
      << address;
  if (way == Way::Rest) {
    EXPECT_TRUE(ReplaceIn(address, "APPPASS", wp.AppPassword())) << address;
  } else {
    EXPECT_TRUE(ReplaceIn(data, "YOUR-KEY", WordPress::kReceiverKey)) << data;
  }
  fields["zjposturl"] = address;
  fields["zjpost"] = data;
  return task;
}

struct Route {
  const char* name;
  Way way;
  const Site* site;
};

void PrintTo(const Route& route, std::ostream* out) {
  *out << route.name;
}

class PublishTest : public WordPressTest, public ::testing::WithParamInterface<Route> {};

TEST_P(PublishTest, EveryArticleArrivesExactlyOnceWithItsTitleAndBody) {
  const Route& route = GetParam();
  SourceSites sites;
  RunDir dir;
  const std::string id = dir.Import(Template(route.way, *route.site, sites, Wp()));
  const int before = Wp().LastPostId();

  Result run = dir.Cli({"run", id});
  ASSERT_EQ(run.code, 0) << run.err;
  std::vector<WpPost> posts = PostsAfter(before);
  std::map<std::string, std::string> got;
  for (const WpPost& post : posts) got[post.title] = post.content;
  std::map<std::string, std::string> want;
  for (const Article& article : route.site->articles) {
    want[article.title] = WithAbsoluteLinks(article.body, sites);
  }
  EXPECT_EQ(got, want) << run.out << run.err;
  EXPECT_EQ(posts.size(), route.site->articles.size());
  if (route.way == Way::Receiver) {
    // The template's optional category and tags.
    for (WpPost& post : posts) {
      std::sort(post.tags.begin(), post.tags.end());
      EXPECT_EQ(post.categories, std::vector<std::string>{U8(u8"采集")}) << post.title;
      EXPECT_EQ(post.tags, (std::vector<std::string>{U8(u8"星澜"), U8(u8"采集")})) << post.title;
    }
  }

  Result again = dir.Cli({"run", id});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(PostsAfter(before).size(), posts.size()) << again.out;
  EXPECT_EQ(Count(again.out, U8(u8"发布内容中")), 0) << again.out;
}

INSTANTIATE_TEST_SUITE_P(
    WordPress, PublishTest,
    ::testing::Values(Route{"Receiver_GbkSite", Way::Receiver, &kGbkSite},
                      Route{"Receiver_Utf8Site", Way::Receiver, &kUtf8Site},
                      Route{"Receiver_BeyondGbk_NeedsUtf8BackEnd", Way::Receiver, &kBeyondGbkSite},
                      Route{"Rest_GbkSite_NeedsBasicAuthFromAddress", Way::Rest, &kGbkSite},
                      Route{"Rest_Utf8Site_NeedsBasicAuthFromAddress", Way::Rest, &kUtf8Site},
                      Route{"Rest_BeyondGbk_NeedsBasicAuthFromAddress_NeedsUtf8BackEnd", Way::Rest,
                            &kBeyondGbkSite}),
    [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

// The REST API without an application password: the run logs in through
// wp-login.php as a browser does (its login page first, for WordPress's test
// cookie), takes the REST nonce from admin-ajax.php whole in a tag and sends
// it in the header line X-WP-Nonce. Fetching that nonce makes no post, unlike
// opening the editor's post-new.php, which leaves an auto-draft each time.
TEST_F(WordPressTest, CookieLoginWithTheRestNoncePublishesOnceAndLeavesNoAutoDrafts) {
  SourceSites sites;
  RunDir dir;
  nlohmann::ordered_json task = Template(Way::Rest, kGbkSite, sites, Wp());
  auto& fields = task.at("task");
  fields["zjposturl"] = Wp().Base() + "/wp-json/wp/v2/posts";
  fields["zjposta"] = Wp().Base() + "/wp-login.php";
  fields["zjpostb"] =
      "log=admin&pwd=admin-password&wp-submit=Log+In&testcookie=1&redirect_to=%2Fwp-admin%"
      "2Fprofile.php";
  fields["zjloginpage"] = U8(u8"真");
  fields["zjokb"] = "wp-admin-bar-logout";
  fields["zjheaders"] = "X-WP-Nonce: [" + U8(u8"标签") + ":nonce]";
  nlohmann::ordered_json nonce = task.at("tags").at(0);
  for (auto& [key, value] : nonce.items()) value = "";
  nonce["zjbName"] = "nonce";
  nonce["zjbtxt"] = U8(u8"假");
  nonce["zjbRUL"] = Wp().Base() + "/wp-admin/admin-ajax.php?action=rest-nonce";
  task.at("tags").push_back(nonce);
  const std::string id = dir.Import(task);
  const int before = Wp().LastPostId();
  const int autoDrafts = Wp().CountPostsWithStatus("auto-draft");
  ASSERT_GE(autoDrafts, 0);

  Result run = dir.Cli({"run", id});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(Count(run.out, U8(u8"登陆成功\n")), 1) << run.out << run.err;
  std::vector<WpPost> posts = PostsAfter(before);
  std::map<std::string, std::string> got, want;
  for (const WpPost& post : posts) {
    got[post.title] = post.content;
    EXPECT_EQ(post.status, "publish") << post.title;
  }
  for (const Article& article : kGbkSite.articles) {
    want[article.title] = WithAbsoluteLinks(article.body, sites);
  }
  EXPECT_EQ(got, want) << run.out << run.err;
  EXPECT_EQ(posts.size(), kGbkSite.articles.size());
  EXPECT_EQ(Wp().CountPostsWithStatus("auto-draft"), autoDrafts);

  Result again = dir.Cli({"run", id});
  ASSERT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(PostsAfter(before).size(), posts.size()) << again.out;
  EXPECT_EQ(Count(again.out, U8(u8"发布内容中")), 0) << again.out;
  EXPECT_EQ(Wp().CountPostsWithStatus("auto-draft"), autoDrafts);
}

httplib::Result PostForm(WordPress& wp, const std::string& path, const httplib::Params& form) {
  httplib::Client client("127.0.0.1", wp.Port());
  client.set_read_timeout(120, 0);
  return client.Post(path, form);
}

TEST_F(WordPressTest, ReceiverKeepsBackslashesAndTakesCategoryTagsAndStatus) {
  const int before = Wp().LastPostId();
  const std::string title = U8(u8"C:\\目录\\ “试” & a+b=c");
  const std::string body = U8(u8"<p>\\ \\\\ \\' \\\" 'q' \"qq\" %41 <b>粗</b></p>");
  auto reply = PostForm(Wp(), "/xinglan-receiver.php",
                        {{"key", WordPress::kReceiverKey},
                         {"title", title},
                         {"content", body},
                         {"category", U8(u8"新闻， 星澜")},
                         {"tags", "a,b , ,c"},
                         {"status", "draft"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  std::vector<WpPost> posts = PostsAfter(before);
  ASSERT_EQ(posts.size(), 1u) << reply->body;
  EXPECT_EQ(reply->body, U8(u8"发布成功 id=") + std::to_string(posts[0].id));
  EXPECT_EQ(posts[0].title, title);
  EXPECT_EQ(posts[0].content, body);
  EXPECT_EQ(posts[0].status, "draft");
  std::sort(posts[0].categories.begin(), posts[0].categories.end());
  std::sort(posts[0].tags.begin(), posts[0].tags.end());
  EXPECT_EQ(posts[0].categories, (std::vector<std::string>{U8(u8"新闻"), U8(u8"星澜")}));
  EXPECT_EQ(posts[0].tags, (std::vector<std::string>{"a", "b", "c"}));
}

struct Refusal {
  const char* name;
  const char* file;
  httplib::Params form;
  int status;
  std::string answer;
};

void PrintTo(const Refusal& row, std::ostream* out) {
  *out << row.name;
}

class ReceiverRefusalTest : public WordPressTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(ReceiverRefusalTest, SaysWhyAndPostsNothing) {
  const Refusal& row = GetParam();
  const int before = Wp().LastPostId();
  auto reply = PostForm(Wp(), std::string("/") + row.file, row.form);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, row.status);
  EXPECT_EQ(reply->body, row.answer);
  EXPECT_EQ(Wp().LastPostId(), before);
}

const std::string kKey = WordPress::kReceiverKey;

INSTANTIATE_TEST_SUITE_P(
    WordPress, ReceiverRefusalTest,
    ::testing::Values(
        Refusal{"KeyNotYetSetInTheFile",
                "xinglan-receiver-as-shipped.php",
                {{"key", ""}, {"title", "t"}},
                403,
                U8(u8"发布失败：接收文件里还没有设置密钥（$xinglan_key）")},
        Refusal{"WrongKey",
                "xinglan-receiver.php",
                {{"key", kKey + "x"}, {"title", "t"}},
                403,
                U8(u8"发布失败：密钥不对")},
        Refusal{"NoKey", "xinglan-receiver.php", {{"title", "t"}}, 403, U8(u8"发布失败：密钥不对")},
        Refusal{"BlankTitle",
                "xinglan-receiver.php",
                {{"key", kKey}, {"title", "  "}, {"content", "c"}},
                400,
                U8(u8"发布失败：标题为空")},
        // A task left at a GBK back end sends GBK bytes.
        Refusal{"GbkBytes",
                "xinglan-receiver.php",
                {{"key", kKey}, {"title", "\xB1\xEA\xCC\xE2"}},
                400,
                U8(u8"发布失败：title 不是 UTF-8 文字，请把任务的发布网站编码设为 utf-8")},
        Refusal{"UnknownStatus",
                "xinglan-receiver.php",
                {{"key", kKey}, {"title", "t"}, {"status", "trash"}},
                400,
                U8(u8"发布失败：status 只能是 publish、draft、pending 或 private")}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(WordPressTest, ReceiverAnswersAGetSoAUserCanCheckWhereItIs) {
  httplib::Client client("127.0.0.1", Wp().Port());
  client.set_read_timeout(120, 0);
  auto keyed = client.Get("/xinglan-receiver.php");
  auto shipped = client.Get("/xinglan-receiver-as-shipped.php");
  ASSERT_TRUE(keyed);
  ASSERT_TRUE(shipped);
  EXPECT_EQ(keyed->body, U8(u8"接收文件已就绪"));
  EXPECT_EQ(shipped->body, U8(u8"接收文件已就绪，但还没有设置密钥（编辑本文件的 $xinglan_key）"));
}

}  // namespace
}  // namespace xl::test
