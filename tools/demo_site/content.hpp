// The demo source site: list pages and article pages of a small Chinese news
// site, in GBK (gb2312), as many real sites of that kind still are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace xl::demo {

inline constexpr int kListPages = 3;

// "/" of the site.
std::string IndexPage(int benchArticles);
// List page n (1 to kListPages).
std::optional<std::string> ListPage(int n);
// Article n of the fixed set.
std::optional<std::string> ArticlePage(int n);
// The generated list of `count` articles for benchmarks, and article n of it.
// The generated articles' list; with parts > 1 only the part-th of parts
// equal slices (1-based), for a run over several list pages.
std::string BenchListPage(int count, int part = 1, int parts = 1);
// Article n of the generated ones. With padding (from BenchPadding), its body
// is filled up to about the padding's size with whole paragraphs of it, all
// inside the content block; without, it is the short article of a few lines.
std::optional<std::string> BenchArticlePage(int n, int count, std::string_view padding = {});
// Whole GBK paragraphs of filler text, kib KiB or a paragraph more (empty for
// 0): built once by the server and handed to every BenchArticlePage, so a
// large article costs a copy per request, not its composition.
std::string BenchPadding(int kib);

}  // namespace xl::demo
