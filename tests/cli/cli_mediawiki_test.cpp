// The shipped wiki template (tools/mediawiki/mediawiki-task.json) run by the
// real xinglan-cli over the demo site, publishing to a wiki API of the test's
// own that checks what a wiki's api.php checks: the session cookie of the
// login-token page, the login token and the bot password posted, the edit
// token of the logged-in session. Tokens end in "+\" as the wiki's do, so a
// token that loses a byte on its way is refused.
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "cli_support.hpp"
#include "text/encoding.hpp"

namespace xl::test {
namespace {

constexpr const char* kSessionCookie = "xlwiki_session";
constexpr const char* kLoginToken = "abc123+\\";
constexpr const char* kUser = "Admin@xinglan";
// Letters and digits, as Special:BotPasswords gives them.
constexpr const char* kBotPassword = "q0k2m8d5x7w1c4v9b3n6j2h8g5f1s7a4";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding as PHP does it: "+" is a blank, "%XX" a byte.
std::string FormDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
               HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Fields of a query string or form body; a later field of a name wins.
void AddFields(std::string_view text, std::map<std::string, std::string>& fields) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('&'), text.size());
    const std::string_view field = text.substr(0, end);
    const std::size_t equals = field.find('=');
    if (!field.empty()) {
      fields.insert_or_assign(
          FormDecode(field.substr(0, equals)),
          equals == std::string_view::npos ? std::string() : FormDecode(field.substr(equals + 1)));
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
}

std::string XmlAttribute(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string XmlAnswer(const std::string& inner) {
  return "<?xml version=\"1.0\"?><api>" + inner + "</api>";
}

std::string ErrorAnswer(const std::string& code, const std::string& info) {
  return XmlAnswer("<error code=\"" + code + "\" info=\"" + XmlAttribute(info) + "\" />");
}

std::string CookieValue(const httplib::Request& request, const std::string& name) {
  const std::string header = request.get_header_value("Cookie");
  std::size_t at = 0;
  while (at < header.size()) {
    std::size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    pair.erase(0, pair.find_first_not_of(' '));
    if (pair.starts_with(name + "=")) return pair.substr(name.size() + 1);
    at = end + 1;
  }
  return {};
}

// The part of a wiki's api.php the template uses. Parameters come from the
// query string and the form body, the body's winning (the wiki reads
// $_POST over $_GET). The login token is tied to the session its page
// started; a login begins a new session (the old one ends); the edit token
// belongs to the logged-in session, and an anonymous session gets the
// anonymous token "+\", which edits nothing here.
class WikiApi {
 public:
  struct Page {
    std::string title, text, summary;  // UTF-8, as posted
  };

  WikiApi() {
    auto handler = [this](const httplib::Request& request, httplib::Response& reply) {
      Answer(request, reply);
    };
    server_.Get("/w/api.php", handler);
    server_.Post("/w/api.php", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~WikiApi() {
    server_.stop();
    thread_.join();
  }
  WikiApi(const WikiApi&) = delete;
  WikiApi& operator=(const WikiApi&) = delete;

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Page> Pages() const {
    std::lock_guard lock(mutex_);
    return pages_;
  }
  int EditPosts() const {
    std::lock_guard lock(mutex_);
    return editPosts_;
  }
  int LoginPosts() const {
    std::lock_guard lock(mutex_);
    return loginPosts_;
  }

 private:
  static std::string EditToken(const std::string& session) {
    return "d41d8cd98f00b204" + session + "+\\";
  }

  std::string NewSession(httplib::Response& reply, bool loggedIn) {
    const std::string id = "s" + std::to_string(nextSession_++);
    sessions_[id] = loggedIn;
    reply.set_header("Set-Cookie", std::string(kSessionCookie) + "=" + id + "; path=/; HttpOnly");
    return id;
  }

  void Answer(const httplib::Request& request, httplib::Response& reply) {
    std::map<std::string, std::string> query, params;
    if (const std::size_t mark = request.target.find('?'); mark != std::string::npos) {
      AddFields(std::string_view(request.target).substr(mark + 1), query);
    }
    params = query;
    const bool posted = request.method == "POST";
    if (posted &&
        request.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
      AddFields(request.body, params);
    }
    std::lock_guard lock(mutex_);
    std::string session = CookieValue(request, kSessionCookie);
    if (!sessions_.contains(session)) session.clear();
    const std::string action = params["action"];
    reply.set_content(
        Reply(request, action, query, params, session, reply),
        params["format"] == "xml" ? "text/xml; charset=utf-8" : "application/json; charset=utf-8");
  }

  std::string Reply(const httplib::Request& request, const std::string& action,
                    const std::map<std::string, std::string>& query,
                    std::map<std::string, std::string>& params, std::string session,
                    httplib::Response& reply) {
    const bool posted = request.method == "POST";
    if (action == "query" && params["meta"] == "tokens") {
      const bool login = params["type"] == "login";
      if (login && session.empty()) session = NewSession(reply, false);
      const std::string token =
          login ? kLoginToken
                : (!session.empty() && sessions_[session] ? EditToken(session) : "+\\");
      const std::string name = login ? "logintoken" : "csrftoken";
      if (params["format"] != "xml") {
        // JSON escapes the backslash: cut between quotes, the token would
        // end in "+\\".
        std::string escaped = token.substr(0, token.size() - 1) + "\\\\";
        return "{\"batchcomplete\":\"\",\"query\":{\"tokens\":{\"" + name + "\":\"" + escaped +
               "\"}}}";
      }
      return XmlAnswer("<query><tokens " + name + "=\"" + XmlAttribute(token) + "\" /></query>");
    }
    if (action == "login") {
      if (!posted) return ErrorAnswer("mustbeposted", "The login module requires a POST request.");
      ++loginPosts_;
      if (query.contains("lgpassword") || query.contains("lgtoken")) {
        return ErrorAnswer("mustpostparams",
                           "The following parameters were found in the query string, but must "
                           "be in the POST body: lgpassword, lgtoken.");
      }
      if (session.empty() || params["lgtoken"] != kLoginToken) {
        return XmlAnswer("<login result=\"WrongToken\" />");
      }
      if (params["lgname"] != kUser || params["lgpassword"] != kBotPassword) {
        return XmlAnswer(
            "<login result=\"Failed\" reason=\"Incorrect username or password entered. Please "
            "try again.\" />");
      }
      sessions_.erase(session);
      NewSession(reply, true);
      return XmlAnswer("<login result=\"Success\" lguserid=\"1\" lgusername=\"Admin\" />");
    }
    if (action == "edit") {
      if (!posted) return ErrorAnswer("mustbeposted", "The edit module requires a POST request.");
      ++editPosts_;
      if (params["token"].empty()) return ErrorAnswer("missingparam", "The token is required.");
      if (session.empty() || !sessions_[session]) {
        return ErrorAnswer("permissiondenied", "You do not have permission to edit this page.");
      }
      if (params["token"] != EditToken(session)) {
        return ErrorAnswer("badtoken", "Invalid CSRF token.");
      }
      if (params["title"].empty() || !params.contains("text")) {
        return ErrorAnswer("missingtitle", "A title and a text are required.");
      }
      pages_.push_back({params["title"], params["text"], params["summary"]});
      const std::string id = std::to_string(pages_.size());
      return XmlAnswer("<edit result=\"Success\" pageid=\"" + id + "\" title=\"" +
                       XmlAttribute(params["title"]) +
                       "\" contentmodel=\"wikitext\" oldrevid=\"0\" newrevid=\"" + id +
                       "\" new=\"\" />");
    }
    return ErrorAnswer("badvalue", "Unrecognized value for parameter \"action\".");
  }

  mutable std::mutex mutex_;
  std::map<std::string, bool> sessions_;  // id, logged in
  int nextSession_ = 1;
  std::vector<Page> pages_;
  int editPosts_ = 0;
  int loginPosts_ = 0;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

void ReplaceEvery(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The shipped template with the values a user fills in: the wiki's address,
// the bot's login name and password (and the demo site where it runs).
nlohmann::ordered_json WikiTask(const DemoSite& site, const WikiApi& wiki,
                                const std::string& password) {
  std::string text = ReadFileBytes(fs::path(XL_SOURCE_DIR) / "tools/mediawiki/mediawiki-task.json");
  ReplaceEvery(text, "http://127.0.0.1:18080", site.Base());
  ReplaceEvery(text, "http://127.0.0.1/", wiki.Base() + "/");
  ReplaceEvery(text, "USER@xinglan", kUser);
  ReplaceEvery(text, "BOTPASSWORD", password);
  return nlohmann::ordered_json::parse(text);
}

std::string Between(std::string_view text, std::string_view start, std::string_view end,
                    std::size_t* from = nullptr) {
  const std::size_t begin = text.find(start, from ? *from : 0);
  if (begin == std::string_view::npos) return {};
  const std::size_t stop = text.find(end, begin + start.size());
  if (stop == std::string_view::npos) return {};
  if (from) *from = stop + end.size();
  return std::string(text.substr(begin + start.size(), stop - begin - start.size()));
}

struct SourceArticle {
  std::string title;                    // UTF-8
  std::vector<std::string> paragraphs;  // "<p>...</p>", UTF-8
};

// The demo site's articles as a reader sees them, each once.
std::vector<SourceArticle> DemoArticles(const DemoSite& site) {
  httplib::Client client("127.0.0.1", site.Port());
  std::set<std::string> seen;
  std::vector<SourceArticle> articles;
  for (int list = 1; list <= 3; ++list) {
    auto listPage = client.Get("/list/" + std::to_string(list) + ".html");
    if (!listPage) continue;
    std::size_t at = 0;
    for (std::string path;
         !(path = Between(listPage->body, "<a class=\"art\" href=\"", "\"", &at)).empty();) {
      if (!seen.insert(path).second) continue;
      auto page = client.Get(path);
      if (!page) continue;
      const std::string html = GbkTextToUtf8(page->body);
      SourceArticle article{Between(html, "<h1 id=\"title\">", "</h1>"), {}};
      const std::string content = Between(html, "<div id=\"content\">", "</div>");
      std::size_t from = 0;
      for (std::string p; !(p = Between(content, "<p>", "</p>", &from)).empty();) {
        article.paragraphs.push_back("<p>" + p + "</p>");
      }
      articles.push_back(std::move(article));
    }
  }
  return articles;
}

TEST(CliMediaWiki, TheTemplatePublishesEveryArticleOnceAndASecondRunNothing) {
  DemoSite site;
  WikiApi wiki;
  RunDir run;
  const std::string id = run.Import(WikiTask(site, wiki, kBotPassword));
  const std::vector<SourceArticle> articles = DemoArticles(site);
  ASSERT_EQ(articles.size(), 8u);

  Result first = run.Cli({"run", id});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(Count(first.out, U8(u8"登陆成功\n")), 1) << first.out << first.err;
  EXPECT_EQ(Count(first.out, U8(u8"采集并发布成功\n")), 8) << first.out << first.err;
  EXPECT_EQ(wiki.LoginPosts(), 1);
  EXPECT_EQ(wiki.EditPosts(), 8);

  const std::vector<WikiApi::Page> pages = wiki.Pages();
  ASSERT_EQ(pages.size(), 8u);
  for (const SourceArticle& article : articles) {
    SCOPED_TRACE(article.title);
    ASSERT_FALSE(article.title.empty());
    ASSERT_FALSE(article.paragraphs.empty());
    const auto same = [&](const WikiApi::Page& page) { return page.title == article.title; };
    EXPECT_EQ(std::count_if(pages.begin(), pages.end(), same), 1);
    const auto page = std::find_if(pages.begin(), pages.end(), same);
    if (page == pages.end()) continue;
    // The paragraphs a wiki shows as they are ("&", "+", "=", "%" intact);
    // scripts and the tags a wiki would print as text are gone.
    for (const std::string& paragraph : article.paragraphs) {
      EXPECT_NE(page->text.find(paragraph), std::string::npos) << paragraph << "\n" << page->text;
    }
    EXPECT_EQ(page->text.find("<script"), std::string::npos) << page->text;
    EXPECT_EQ(page->text.find("</script"), std::string::npos) << page->text;
    EXPECT_EQ(page->summary, "xinglan");
  }

  Result second = run.Cli({"run", id});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(Count(second.out, U8(u8"发布内容中")), 0) << second.out;
  EXPECT_EQ(wiki.EditPosts(), 8);
  EXPECT_EQ(wiki.Pages().size(), 8u);
}

// One page on 127.0.0.1 whose text the test sets.
class OnePage {
 public:
  OnePage() {
    server_.Get("/page", [this](const httplib::Request&, httplib::Response& reply) {
      std::lock_guard lock(mutex_);
      reply.set_content(text_, "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~OnePage() {
    server_.stop();
    thread_.join();
  }
  OnePage(const OnePage&) = delete;
  OnePage& operator=(const OnePage&) = delete;
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/page"; }
  void Set(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }

 private:
  std::mutex mutex_;
  std::string text_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Tags a wiki does not take as HTML (links, images, frames) lose their
// marks and keep their text; the ones it takes stay; script and style
// blocks and comments go whole.
TEST(CliMediaWiki, TheTemplatesRemovalPatternsLeaveWhatAWikiTakes) {
  struct Case {
    std::string html, wiki;
  };
  const std::vector<Case> cases = {
      {"<p>a <a href=\"/x\">link</a> b</p>", "<p>a link b</p>"},
      {"<P>x<IMG SRC=\"a.png\"/>y</P>", "<P>xy</P>"},
      {"<b>1</b><br/><strong>2</strong><i>3</i><s>4</s><sup>5</sup>",
       "<b>1</b><br/><strong>2</strong><i>3</i><s>4</s><sup>5</sup>"},
      {"<table><tr><td>c</td></tr></table><ul><li>l</li></ul><h2>h</h2>",
       "<table><tr><td>c</td></tr></table><ul><li>l</li></ul><h2>h</h2>"},
      {"<section><article>t</article></section><iframe src=x></iframe><abbr>z</abbr>", "tz"},
      {"<script type=\"a\">x<p>y</p>\r\nz</script>q<style>p{}</style><!-- c\r\n -->", "q"},
      {"a+b=c & 50% <span>s</span>", "a+b=c & 50% <span>s</span>"},
  };
  // The patterns as the run applies them: through a tag that takes a page
  // of the test's own whole.
  OnePage source;
  DemoSite site;
  WikiApi wiki;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    RunDir run;
    nlohmann::ordered_json task = WikiTask(site, wiki, kBotPassword);
    task["task"]["zjUrl"] = site.Base() + "/list/1.html";
    task["tags"][1]["zjbRUL"] = source.Address();
    task["tags"][1]["zjbStartStr"] = "";
    task["tags"][1]["zjbEndStr"] = "";
    source.Set(c.html);
    const std::string id = run.Import(task);
    const std::size_t before = wiki.Pages().size();
    Result result = run.Cli({"run", id});
    ASSERT_EQ(result.code, 0) << result.err;
    const std::vector<WikiApi::Page> pages = wiki.Pages();
    ASSERT_GT(pages.size(), before) << result.out << result.err;
    EXPECT_EQ(pages.back().text, c.wiki);
  }
}

struct FailedLogin {
  const char* name;
  bool loginStop;  // zjloginstop
  int editPosts;   // edit requests the wiki gets
  int exitCode;
};

void PrintTo(const FailedLogin& row, std::ostream* out) {
  *out << row.name;
}

class CliMediaWikiFailedLogin : public ::testing::TestWithParam<FailedLogin> {};

// A wrong bot password: the login fails and the wiki keeps no page. With the
// switch off the run still posts each article (an anonymous edit token,
// refused); with it on, nothing is posted and the run exits 8.
TEST_P(CliMediaWikiFailedLogin, SaysSoAndPublishesNothing) {
  const FailedLogin& row = GetParam();
  DemoSite site;
  WikiApi wiki;
  RunDir run;
  nlohmann::ordered_json task = WikiTask(site, wiki, std::string(kBotPassword) + "x");
  task["task"]["zjloginstop"] = row.loginStop ? U8(u8"真") : U8(u8"假");
  const std::string id = run.Import(task);

  Result result = run.Cli({"run", id});
  ASSERT_EQ(result.code, row.exitCode) << result.err;
  EXPECT_EQ(Count(result.out, U8(u8"登陆失败\n")), 1) << result.out;
  EXPECT_NE(result.err.find("result=\"Failed\""), std::string::npos) << result.err;
  EXPECT_EQ(wiki.LoginPosts(), 1);
  EXPECT_EQ(wiki.EditPosts(), row.editPosts) << result.out;
  EXPECT_TRUE(wiki.Pages().empty());
  EXPECT_EQ(Count(result.out, U8(u8"采集并发布成功")), 0) << result.out;
}

INSTANTIATE_TEST_SUITE_P(WrongPassword, CliMediaWikiFailedLogin,
                         // Article 1 stands on two list pages; a post that failed is tried again.
                         ::testing::Values(FailedLogin{"LoginStopOff_PostsAreRefused", false, 9, 0},
                                           FailedLogin{"LoginStopOn_NothingPosted", true, 0, 8}),
                         [](const ::testing::TestParamInfo<FailedLogin>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace xl::test
