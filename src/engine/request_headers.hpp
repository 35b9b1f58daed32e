// A task's extra request header lines (column zjheaders) and the values a
// login takes from its login page.
//
// The lines are "Name: value", CR LF between them; empty lines are ignored.
// Which request a line goes with:
// - a line that holds a tag placeholder ("[标签:") goes with the publish
//   request only, as tag values exist per article;
// - every other line goes with the login POST and the publish request;
// - the GET of the login page (a task that opens it first) gets the lines
//   that hold no placeholder at all.
// A line the checker refuses is never sent.
//
// Login-page values: "[登陆页:" + START + "|" + END + "]" stands for the text
// between START and END on the login page fetched before the login (as a cut
// tag is cut). START ends at the first "|" and END at the next "]", so START
// cannot hold "|" nor END "]". Filled in the login data and in the header
// lines; without a fetched login page the value is empty text.
#pragma once

#include <functional>

#include "text/text.hpp"

namespace xl {

inline constexpr const char* kLoginPageMark = "[登陆页:";

// "" when every line is "Name: value" with a header name of letters, digits
// and !#$%&'*+-.^_`|~, and a value without CR, LF or zero bytes; else why the
// first bad line is refused (GBK, naming its line number).
Text HeaderLinesProblem(std::string_view lines);

enum class HeaderUse { kLoginPage, kLogin, kPublish };
// The well-formed lines for that request, each ending in "\r\n",
// placeholders as they stand.
Text HeaderLinesFor(std::string_view lines, HeaderUse use);

// Header lines ("Name: value", CR LF after each) for display: the values of
// credentials (Authorization, Cookie, names holding auth, token, secret,
// pass, key or session) become "***", an authorization scheme kept
// ("Bearer ***").
Text MaskedHeaderLines(std::string_view lines);

// A value put into a header line: CR and LF become blanks, so a value never
// starts a line of its own; a zero byte ends it.
Text HeaderValue(std::string_view value);

// text with every login-page placeholder replaced by encode(the value cut
// from page). GBK-aware: the marks match only at character starts. A "[登陆页:"
// without its "|" and "]" stays as it is.
Text FillLoginPageValues(std::string_view text, std::string_view page,
                         const std::function<Text(std::string_view)>& encode);

}  // namespace xl
