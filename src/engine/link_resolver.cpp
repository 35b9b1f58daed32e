/*
 * Makes relative href and src values in collected HTML absolute, and finds the base a page's links
 * resolve against. RewriteAttributes walks the bytes once, stepping over two-byte GBK characters
 * and comments, and hands each start-tag attribute to a visitor, splicing in any value the visitor
 * returns. LinkBase uses it only to spot the first base href and returns nothing, so its rewritten
 * copy is thrown away. AbsoluteLinks uses it to replace every href and src value with
 * ResolveAddress's result, which splits the base into origin and path and joins the reference
 * according to its form.
 */
#include "engine/link_resolver.hpp"

#include <functional>
#include <optional>

#include "web/address.hpp"

namespace xl {
namespace {

bool IsAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsBlankByte(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// A GBK lead byte with its trail byte: one character of two bytes.
bool StartsDoubleByte(std::string_view text, std::size_t i) {
  // A lead byte in the last position counts as a single byte, so a cut-short character is copied
  // alone and nothing is read past the end.
  return static_cast<unsigned char>(text[i]) >= 0x81 && i + 1 < text.size();
}

// Only a's ASCII letters are folded, so lowerB must already be lowercase: "HREF" matches "href",
// never the other way round.
bool SameNoCase(std::string_view a, std::string_view lowerB) {
  if (a.size() != lowerB.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerB[i]) return false;
  }
  return true;
}

// The scheme of a reference ("http" of "http://x"); "" when it has none.
std::string_view SchemeOf(std::string_view reference) {
  // The scheme must start with a letter and hold only letters, digits, '+', '-' and '.' up to the
  // colon, so "./x:y" or "a/b:c" has none and is treated as relative.
  if (reference.empty() || !IsAsciiAlpha(reference[0])) return {};
  for (std::size_t i = 1; i < reference.size(); ++i) {
    const char c = reference[i];
    if (c == ':') return reference.substr(0, i);
    if (!IsAsciiAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') break;
  }
  return {};
}

// RFC 3986's removal of "." and ".." segments from an absolute path.
Text RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> kept;
  // The path must start with "/". The loop runs while start <= size, so a path ending in "/"
  // yields an empty last segment. For "/a/b/../c/." the segments a, b, .., c and . leave "a", "c",
  // and the final "." sets trailingSlash, giving "/a/c/".
  std::size_t start = 1;  // after the leading "/"
  bool trailingSlash = false;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    const bool last = end == path.size();
    if (segment == ".") {
      trailingSlash = last;
    } else if (segment == "..") {
      // ".." at the root has nothing to drop, so "/../x" becomes "/x".
      if (!kept.empty()) kept.pop_back();
      trailingSlash = last;
    } else {
      kept.push_back(segment);
      trailingSlash = false;
    }
    start = end + 1;
  }
  Text out;
  for (const std::string_view segment : kept) out.append("/").append(segment);
  // Nothing kept, as for "/" or "/..", still yields the root "/".
  if (trailingSlash || out.empty()) out += '/';
  return out;
}

// "/a/../b?x#y": the dot segments removed from the path, the rest kept.
Text NormalisePathPart(std::string_view pathAndRest) {
  const std::size_t cut = pathAndRest.find_first_of("?#");
  const std::string_view path = pathAndRest.substr(0, cut);
  // An empty path, as in "?q" or "#f" alone, is taken as the root.
  Text out = RemoveDotSegments(path.empty() ? std::string_view("/") : path);
  if (cut != std::string_view::npos) out.append(pathAndRest.substr(cut));
  return out;
}

// Calls visit for every attribute of every start tag; a value it returns
// replaces the attribute's value (inside its quotes). Comments are copied
// untouched.
using AttributeVisitor = std::function<std::optional<Text>(
    std::string_view tag, std::string_view name, std::string_view value)>;

Text RewriteAttributes(std::string_view html, const AttributeVisitor& visit) {
  Text out;
  out.reserve(html.size() + html.size() / 8);
  const std::size_t n = html.size();
  std::size_t i = 0;
  while (i < n) {
    if (StartsDoubleByte(html, i)) {
      out.append(html.substr(i, 2));
      i += 2;
      continue;
    }
    if (html[i] != '<') {
      out += html[i++];
      continue;
    }
    // An unclosed comment copies the rest of the html untouched.
    if (html.substr(i, 4) == "<!--") {
      const std::size_t end = html.find("-->", i + 4);
      const std::size_t stop = end == std::string_view::npos ? n : end + 3;
      out.append(html.substr(i, stop - i));
      i = stop;
      continue;
    }
    // A "<" not followed by a letter, such as "</a>", "<!DOCTYPE" or "a < b", is copied as text
    // and its attributes are never visited.
    if (i + 1 >= n || !IsAsciiAlpha(html[i + 1])) {
      out += html[i++];
      continue;
    }
    // A start tag: its name, then attributes up to ">".
    const std::size_t nameStart = i + 1;
    std::size_t j = nameStart;
    while (j < n && !IsBlankByte(html[j]) && html[j] != '>' && html[j] != '/') ++j;
    const std::string_view tag = html.substr(nameStart, j - nameStart);
    out.append(html.substr(i, j - i));
    while (j < n && html[j] != '>') {
      if (IsBlankByte(html[j]) || html[j] == '/') {
        out += html[j++];
        continue;
      }
      const std::size_t attrStart = j;
      while (j < n && !IsBlankByte(html[j]) && html[j] != '=' && html[j] != '>' && html[j] != '/') {
        j += StartsDoubleByte(html, j) ? 2 : 1;
      }
      j = std::min(j, n);
      const std::string_view name = html.substr(attrStart, j - attrStart);
      std::size_t k = j;
      while (k < n && IsBlankByte(html[k])) ++k;
      // An attribute without "=", such as "checked", is copied and not visited; j already stands
      // past its name.
      if (k >= n || html[k] != '=') {
        out.append(html.substr(attrStart, j - attrStart));
        continue;
      }
      ++k;
      while (k < n && IsBlankByte(html[k])) ++k;
      std::size_t valueStart = k, valueEnd = k, after = k;
      // With an unclosed quote the value runs to the end of the html, and nothing follows it.
      if (k < n && (html[k] == '"' || html[k] == '\'')) {
        // Quotes are ASCII below 0x40: never a GBK trail byte.
        const std::size_t close = html.find(html[k], k + 1);
        valueStart = k + 1;
        valueEnd = close == std::string_view::npos ? n : close;
        after = close == std::string_view::npos ? n : close + 1;
      } else {
        // A bare value ends only at a blank or ">", so a "/" belongs to it: in href=a/b/> the
        // value is "a/b/".
        while (valueEnd < n && !IsBlankByte(html[valueEnd]) && html[valueEnd] != '>') {
          valueEnd += StartsDoubleByte(html, valueEnd) ? 2 : 1;
        }
        valueEnd = std::min(valueEnd, n);
        after = valueEnd;
      }
      const std::optional<Text> replaced =
          visit(tag, name, html.substr(valueStart, valueEnd - valueStart));
      // The bytes from the name through the opening quote and the closing quote are kept, so only
      // the value itself changes.
      if (replaced) {
        out.append(html.substr(attrStart, valueStart - attrStart));
        out += *replaced;
        out.append(html.substr(valueEnd, after - valueEnd));
      } else {
        out.append(html.substr(attrStart, after - attrStart));
      }
      j = after;
    }
    // A tag left without ">" ends here at n; otherwise the ">" is copied by the next pass as an
    // ordinary byte.
    i = j;
  }
  return out;
}

}  // namespace

Text ResolveAddress(std::string_view base, std::string_view reference) {
  // Blanks are trimmed only for resolving: every case returned unchanged gives back the reference
  // with its blanks.
  const std::size_t first = reference.find_first_not_of(" \t\r\n\f");
  if (first == std::string_view::npos) return Text(reference);
  const std::size_t last = reference.find_last_not_of(" \t\r\n\f");
  const std::string_view ref = reference.substr(first, last - first + 1);
  const std::string_view baseScheme = SchemeOf(base);
  const bool httpBase = SameNoCase(baseScheme, "http") || SameNoCase(baseScheme, "https");
  // Only an http or https base followed by "://" is resolved against; any other base leaves the
  // reference as it is.
  if (!httpBase || base.substr(baseScheme.size(), 3) != "://") return Text(reference);
  if (ref[0] == '#' || !SchemeOf(ref).empty()) return Text(reference);

  const std::size_t authorityStart = baseScheme.size() + 3;
  std::size_t pathStart = base.find_first_of("/?#", authorityStart);
  if (pathStart == std::string_view::npos) pathStart = base.size();
  const std::string_view origin = base.substr(0, pathStart);
  std::size_t pathEnd = base.find_first_of("?#", pathStart);
  if (pathEnd == std::string_view::npos) pathEnd = base.size();
  std::string_view basePath = base.substr(pathStart, pathEnd - pathStart);
  if (basePath.empty()) basePath = "/";

  // A network-path reference takes only the scheme, and its dot segments are not removed.
  if (ref.substr(0, 2) == "//") return Join({baseScheme, ":", ref});
  if (ref[0] == '/') return Join({origin, NormalisePathPart(ref)});
  // "?x" keeps the base path and replaces its query and fragment.
  if (ref[0] == '?') return Join({origin, basePath, ref});
  const std::string_view directory = basePath.substr(0, basePath.rfind('/') + 1);
  return Join({origin, NormalisePathPart(Join({directory, ref}))});
}

// The user part is removed before resolving and again afterwards, since an absolute base href may
// carry its own.
Text LinkBase(std::string_view page, std::string_view pageAddress) {
  const Text address = AddressWithoutUserInfo(pageAddress);
  std::optional<Text> baseHref;
  RewriteAttributes(page,
                    [&baseHref](std::string_view tag, std::string_view name,
                                std::string_view value) -> std::optional<Text> {
                      // Only the first base href counts; the copy that RewriteAttributes builds is
                      // discarded.
                      if (!baseHref && SameNoCase(tag, "base") && SameNoCase(name, "href"))
                        baseHref = Text(value);
                      return std::nullopt;
                    });
  if (!baseHref) return address;
  return AddressWithoutUserInfo(ResolveAddress(address, *baseHref));
}

Text AbsoluteLinks(std::string_view html, std::string_view base) {
  // Without a "<" there is no tag, so the scan is skipped.
  if (html.find('<') == std::string_view::npos) return Text(html);
  return RewriteAttributes(html,
                           [base](std::string_view, std::string_view name,
                                  std::string_view value) -> std::optional<Text> {
                             // The tag name is ignored, so href and src are rewritten on every
                             // element.
                             if (SameNoCase(name, "href") || SameNoCase(name, "src"))
                               return ResolveAddress(base, value);
                             return std::nullopt;
                           });
}

}  // namespace xl
