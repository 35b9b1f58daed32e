// Every narrow literal here is GBK at run time (-fexec-charset=GBK).
#include "content.hpp"

#include <algorithm>
#include <array>

namespace xl::demo {
namespace {

// One fixed article; every field points at a string literal with static storage, so copies of an
// Article share the text rather than own it.
struct Article {
  const char* title;
  const char* author;
  const char* date;
  const char* body;  // paragraphs; holds "&", "+", "=", "%" and a script block
};

// Article number n (1-based) is kArticles[n - 1]. The list pages, ArticlePage and the cycling
// bench articles all index into it by that number.
constexpr std::array<Article, 8> kArticles{{
    {"星澜市举办春季科技博览会", "李明", "2026-03-02",
     "<p>本届博览会以“智能&绿色”为主题，吸引了三百多家企业参展。</p>\r\n"
     "<p>主办方介绍，参观人数比去年增长 35%，“科技+生活”展区最受欢迎。</p>\r\n"
     "<script type=\"text/javascript\">var visits = 1 + 2; document.write('广告位');</script>\r\n"
     "<p>博览会将持续到本月底，星澜市民凭身份证可免费入场。</p>"},
    {"C++ 编程入门讲座在市图书馆开讲", "王芳", "2026-03-05",
     "<p>讲座从 C++ 的基本语法讲起，用 a+b=c 这样的小例子说明表达式的求值顺序。</p>\r\n"
     "<!-- 编辑备注：讲师照片待补 -->\r\n"
     "<p>主讲人说：“学编程要多动手，Q&A 环节欢迎大家提问。”</p>\r\n"
     "<script>window.stats && window.stats.push('lecture');</script>"},
    {"研发&测试：星澜软件园开放日", "张伟", "2026-03-09",
     "<p>星澜软件园开放日当天，研发&测试团队向市民展示了自动化测试流程。</p>\r\n"
     "<script type=\"text/javascript\">\r\nvar a = \"x=1&y=2\";\r\n</script>\r\n"
     "<p>园区负责人表示，今年计划新增岗位 200+ 个，其中一半面向应届毕业生。</p>"},
    {"本地茶叶节吸引众多游客", "陈静", "2026-03-12",
     "<p>茶叶节期间，“茶+文旅”的新玩法让游客流连忘返。</p>\r\n"
     "<p>据统计，茶叶销售额同比上涨 18%，部分茶园的新茶已经售罄。</p>\r\n"
     "<script>document.title = '茶叶节&优惠';</script>"},
    {"社区图书角开放 读者好评如潮", "刘洋", "2026-03-15",
     "<p>新开放的社区图书角藏书两千余册，借阅规则是“借一还一、自助登记”。</p>\r\n"
     "<script type=\"text/javascript\">var shelf = 2000 + 50;</script>\r\n"
     "<p>居民赵女士说：“下楼就能借书，孩子&老人都方便。”</p>"},
    {"青少年机器人大赛圆满落幕", "杨帆", "2026-03-18",
     "<p>本次大赛共有 64 支队伍参赛，比赛分为“搭建+编程”两个环节。</p>\r\n"
     "<p>冠军队伍的机器人在 90 秒内完成了全部任务，得分率达到 100%。</p>\r\n"
     "<script>var score = 95 + 5;</script>"},
    {"新能源公交线路今日开通", "赵磊", "2026-03-21",
     "<p>新开通的 K5 路公交全部采用新能源车辆，票价 2 元，刷卡 9.5 折。</p>\r\n"
     "<script type=\"text/javascript\">var fare = 2 * 0.95;</script>\r\n"
     "<p>沿线设有 18 个站点，连接火车站&星澜大学。</p>"},
    {"春季养生小贴士：早睡早起", "孙丽", "2026-03-24",
     "<p>春季养生讲究“早睡早起+适量运动”，饮食宜清淡。</p>\r\n"
     "<p>专家提醒：每天步行 6000 步以上，睡眠时间 = 7 到 8 小时为宜。</p>\r\n"
     "<script>console.log('tips&more');</script>"},
}};

// Article numbers on each list page; page 3 links article 1 again, which an
// earlier page has published already.
constexpr std::array<std::array<int, 3>, kListPages> kListArticles{{
    {1, 2, 3},
    {4, 5, 6},
    {7, 8, 1},
}};

// Builds the shared page top: doctype, a gb2312 meta charset matching the GBK bytes, the title
// inserted unescaped, and a nav bar linking the home page and list page 1.
std::string PageHead(const std::string& title) {
  return "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">\r\n"
         "<title>" +
         title +
         "</title>\r\n</head>\r\n<body>\r\n"
         "<div class=\"nav\"><a href=\"/\">首页</a> | <a "
         "href=\"/list/1.html\">新闻列表</a></div>\r\n";
}

// The filler of padded bench articles: plain text in a paragraph, nothing a
// removal pattern or the content tag's end marker would take.
constexpr std::string_view kPaddingParagraph =
    "<p>星澜市讯：这是一段用来加长压力测试文章的正文，记者走访了城区的多个社区，"
    "听取居民对交通、教育和医疗的意见，并整理成这篇篇幅很长的报道。</p>\r\n";

// Closes every page built here, including the body and html tags PageHead opened.
constexpr const char* kPageFoot =
    "<div class=\"footer\">星澜演示新闻网 版权所有</div>\r\n</body>\r\n</html>\r\n";

// Assembles one article page. Title and author go in unescaped, so any markup in them reaches the
// page as is.
std::string ArticleHtml(const std::string& title, const std::string& author,
                        const std::string& date, const std::string& body) {
  // The browser title carries the site-name suffix, while the h1 below shows the bare title.
  std::string page = PageHead(title + " - 星澜演示新闻网");
  page += "<h1 id=\"title\">" + title + "</h1>\r\n";
  page += "<div class=\"info\">作者：<span class=\"author\">" + author +
          "</span> 日期：<span class=\"date\">" + date + "</span></div>\r\n";
  // Appended piece by piece: a padded body of many megabytes is copied once.
  page += "<div id=\"content\">\r\n";
  // The body is inserted raw, so its script blocks, comments and bare "&" appear unchanged inside
  // the content div.
  page += body;
  page += "\r\n</div>\r\n";
  page += "<div class=\"related\">相关阅读：<a href=\"/list/1.html\">更多新闻</a></div>\r\n";
  page += kPageFoot;
  return page;
}

}  // namespace

// The bench list link appears only for a positive count; zero or a negative count leaves just the
// fixed list pages and the admin link.
std::string IndexPage(int benchArticles) {
  std::string page = PageHead("星澜演示新闻网");
  page += "<h1>星澜演示新闻网</h1>\r\n<ul>\r\n";
  for (int n = 1; n <= kListPages; ++n) {
    page += "<li><a href=\"/list/" + std::to_string(n) + ".html\">新闻列表 第" + std::to_string(n) +
            "页</a></li>\r\n";
  }
  if (benchArticles > 0) {
    page += "<li><a href=\"/bench/list.html\">压力测试列表（" + std::to_string(benchArticles) +
            " 篇）</a></li>\r\n";
  }
  page += "<li><a href=\"/admin/published\">演示后台：已发布的文章</a></li>\r\n</ul>\r\n";
  page += kPageFoot;
  return page;
}

std::optional<std::string> ListPage(int n) {
  // Out-of-range n yields nullopt rather than a page.
  if (n < 1 || n > kListPages) return std::nullopt;
  std::string page = PageHead("新闻列表 第" + std::to_string(n) + "页 - 星澜演示新闻网");
  page += "<h1>新闻列表</h1>\r\n<ul class=\"list\">\r\n";
  // Each id in kListArticles must lie in 1 to kArticles.size(), since it is used unchecked as id -
  // 1.
  for (int id : kListArticles[n - 1]) {
    const Article& a = kArticles[id - 1];
    page += "<li><a class=\"art\" href=\"/article/" + std::to_string(id) + ".html\">" + a.title +
            "</a> <span>" + a.date + "</span></li>\r\n";
  }
  page += "</ul>\r\n<div class=\"pages\">";
  // The pager links every list page, including the current one.
  for (int k = 1; k <= kListPages; ++k) {
    page += "<a href=\"/list/" + std::to_string(k) + ".html\">" + std::to_string(k) + "</a> ";
  }
  page += "</div>\r\n";
  page += kPageFoot;
  return page;
}

std::optional<std::string> ArticlePage(int n) {
  // n outside 1 to kArticles.size() gives nullopt.
  if (n < 1 || n > static_cast<int>(kArticles.size())) return std::nullopt;
  const Article& a = kArticles[n - 1];
  return ArticleHtml(a.title, a.author, a.date, a.body);
}

std::string BenchListPage(int count, int part, int parts) {
  std::string page = PageHead("压力测试列表 - 星澜演示新闻网");
  page += "<ul class=\"list\">\r\n";
  // The slice bounds come from integer division, which makes consecutive parts meet exactly. For
  // count 10 and parts 3, part 1 covers 1–3, part 2 covers 4–6, and part 3 covers 7–10. The long
  // product keeps count * part from overflowing int, and parts must be at least 1.
  const int first = static_cast<int>(static_cast<long>(count) * (part - 1) / parts) + 1;
  const int last = static_cast<int>(static_cast<long>(count) * part / parts);
  for (int n = first; n <= last; ++n) {
    page += "<li><a class=\"art\" href=\"/bench/article/" + std::to_string(n) +
            ".html\">压力测试文章 " + std::to_string(n) + "</a></li>\r\n";
  }
  page += "</ul>\r\n";
  page += kPageFoot;
  return page;
}

std::optional<std::string> BenchArticlePage(int n, int count, std::string_view padding) {
  if (n < 1 || n > count) return std::nullopt;
  // Generated articles cycle through the fixed set: n = 9 takes article 1 as its model, and n = 10
  // takes article 2.
  const Article& model = kArticles[(n - 1) % kArticles.size()];
  std::string body;
  // Each body starts as the model body repeated four times, each copy followed by CRLF.
  for (int k = 0; k < 4; ++k) body += std::string(model.body) + "\r\n";
  if (body.size() < padding.size()) {
    // Whole paragraphs only, so the body never ends inside a tag or a
    // two-byte character.
    const std::size_t wanted = padding.size() - body.size();
    // Rounds up to whole paragraphs. With paragraph size P and a shortfall of 1.5P, two paragraphs
    // (2P bytes) are taken, so the body ends at or just past the padding's size.
    const std::size_t paragraphs =
        (wanted + kPaddingParagraph.size() - 1) / kPaddingParagraph.size();
    // Capped at the padding's own length. Because BenchPadding builds it from whole paragraphs,
    // the prefix taken still ends on a paragraph boundary.
    const std::size_t take = std::min(padding.size(), paragraphs * kPaddingParagraph.size());
    body.reserve(body.size() + take);
    body += padding.substr(0, take);
  }
  return ArticleHtml("压力测试文章 " + std::to_string(n), model.author, model.date, body);
}

std::string BenchPadding(int kib) {
  // Zero or negative kib gives empty padding, which BenchArticlePage then leaves unused.
  if (kib <= 0) return {};
  const std::size_t bytes = static_cast<std::size_t>(kib) * 1024;
  // Rounds up, so the padding is at least kib KiB and less than one paragraph more. For kib 1,
  // that is ceil(1024 / P) paragraphs.
  const std::size_t paragraphs = (bytes + kPaddingParagraph.size() - 1) / kPaddingParagraph.size();
  std::string padding;
  // Reserving the exact final size lets the loop append without reallocating, even for sizes near
  // the 1 GiB option limit.
  padding.reserve(paragraphs * kPaddingParagraph.size());
  for (std::size_t k = 0; k < paragraphs; ++k) padding += kPaddingParagraph;
  return padding;
}

}  // namespace xl::demo
