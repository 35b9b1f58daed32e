// Relative links in collected HTML made absolute, so that links and images
// of an article still work once it is published on another site.
//
// A careful scanner, not a full HTML parser: it walks GBK characters (a
// trail byte never starts a match), skips comments, and within every start
// tag rewrites the values of the attributes href and src (any letter case;
// quoted with " or ', or bare), keeping the quotes and everything else byte
// for byte.
#pragma once

#include "text/text.hpp"

namespace xl {

// The reference resolved against base, an absolute http or https address:
// "//host/x" takes base's scheme, "/x" its origin, "?q" its path, "x" and
// "../x" its directory (dot segments removed). A reference with a scheme of
// its own ("https:", "mailto:", "javascript:"), an empty one and an in-page
// "#fragment" (which still names its place once the article is published)
// stay as they are; so does everything when base is not an http(s) address.
// Blanks around the reference are dropped.
Text ResolveAddress(std::string_view base, std::string_view reference);

// The address a page's relative links resolve against: the first
// <base href="..."> of the page resolved against the page's address, else the
// page's address; never with a user part (a password must not reach a
// published page).
Text LinkBase(std::string_view page, std::string_view pageAddress);

// html with every href and src value of its tags resolved against base.
Text AbsoluteLinks(std::string_view html, std::string_view base);

}  // namespace xl
