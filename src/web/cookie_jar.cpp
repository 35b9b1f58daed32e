#include "web/cookie_jar.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <limits>

namespace xl {

namespace {

std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A host given as an address (IPv4 digits and dots, or IPv6): no parent
// domain can widen a cookie of it.
bool IsNumericHost(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

bool EndsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool DomainMatches(const Cookie& c, std::string_view host) {
  if (host == c.domain) return true;
  return c.tailMatch && host.size() > c.domain.size() && EndsWith(host, c.domain) &&
         host[host.size() - c.domain.size() - 1] == '.';
}

bool PathMatches(std::string_view cookiePath, std::string_view requestPath) {
  if (requestPath.substr(0, cookiePath.size()) != cookiePath) return false;
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
         requestPath[cookiePath.size()] == '/';
}

bool Expired(const Cookie& c, std::int64_t now) {
  return c.expiry != 0 && c.expiry <= now;
}

// Whole seconds from a Max-Age value; nothing when it is no number.
bool ParseSeconds(std::string_view text, std::int64_t* seconds) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::int64_t value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    if (value > (std::int64_t{1} << 40)) break;  // far beyond any date
  }
  *seconds = negative ? -value : value;
  return true;
}

std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

void CookieJar::Store(std::string_view setCookie, std::string_view host, std::int64_t now) {
  const std::vector<std::string_view> parts = SplitAt(setCookie, ';');
  Cookie cookie;
  cookie.domain = LowerAscii(host);
  const std::string_view pair = Trim(parts[0]);
  const std::size_t eq = pair.find('=');
  if (eq == std::string_view::npos) {
    cookie.value = pair;  // no "=": a cookie with an empty name
  } else {
    cookie.name = Trim(pair.substr(0, eq));
    cookie.value = Trim(pair.substr(eq + 1));
  }
  if (cookie.name.empty() && cookie.value.empty()) return;

  bool expired = false;
  bool hasMaxAge = false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view attribute = Trim(parts[i]);
    const std::size_t at = attribute.find('=');
    const std::string key = LowerAscii(Trim(attribute.substr(0, at)));
    const std::string_view value =
        at == std::string_view::npos ? std::string_view() : Trim(attribute.substr(at + 1));
    if (key == "path") {
      if (!value.empty() && value[0] == '/') cookie.path = value;
    } else if (key == "domain") {
      std::string domain = LowerAscii(value);
      while (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
      if (domain.empty()) continue;
      if (domain == cookie.domain) {
        cookie.tailMatch = !IsNumericHost(domain);
      } else if (!IsNumericHost(host) && domain.find('.') != std::string::npos &&
                 EndsWith(cookie.domain, "." + domain)) {
        cookie.domain = domain;
        cookie.tailMatch = true;
      } else {
        return;  // a domain the host does not belong to
      }
    } else if (key == "max-age") {
      std::int64_t seconds = 0;
      if (!ParseSeconds(value, &seconds)) continue;
      hasMaxAge = true;
      expired = seconds <= 0;
      cookie.expiry = expired ? 0 : now + seconds;
    } else if (key == "expires" && !hasMaxAge) {
      const std::string date(value);
      const time_t when = curl_getdate(date.c_str(), nullptr);
      if (when == -1) continue;
      expired = when <= now;
      cookie.expiry = expired ? 0 : static_cast<std::int64_t>(when);
    } else if (key == "secure") {
      cookie.secure = true;
    }
  }
  if (expired) cookie.expiry = now > 0 ? now : 1;
  Put(std::move(cookie), now);
}

void CookieJar::Put(Cookie cookie, std::int64_t now) {
  const auto same = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
    return c.name == cookie.name && c.domain == cookie.domain && c.path == cookie.path;
  });
  if (same != cookies_.end()) {
    *same = std::move(cookie);
  } else {
    cookies_.push_back(std::move(cookie));
  }
  std::erase_if(cookies_, [now](const Cookie& c) { return Expired(c, now); });
}

std::string CookieJar::HeaderFor(std::string_view host, std::string_view path, bool https,
                                 std::int64_t now) const {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) path = "/";
  const std::string lowerHost = LowerAscii(host);
  std::vector<const Cookie*> chosen;
  for (const Cookie& c : cookies_) {
    if (Expired(c, now) || (c.secure && !https)) continue;
    if (DomainMatches(c, lowerHost) && PathMatches(c.path, path)) chosen.push_back(&c);
  }
  // (A single cookie, the usual case, needs no sort and its buffer.)
  if (chosen.size() > 1) {
    std::stable_sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
      return a->path.size() > b->path.size();
    });
  }
  std::string header;
  for (const Cookie* c : chosen) {
    if (!header.empty()) header += "; ";
    if (!c->name.empty()) header.append(c->name).push_back('=');
    header += c->value;
  }
  return header;
}

std::string CookieJar::PersistentLines(std::int64_t now) const {
  std::string lines;
  for (const Cookie& c : cookies_) {
    if (c.expiry <= now) continue;
    lines += (c.tailMatch ? "." : "") + c.domain + "\t" + (c.tailMatch ? "TRUE" : "FALSE") + "\t" +
             c.path + "\t" + (c.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(c.expiry) +
             "\t" + c.name + "\t" + c.value + "\n";
  }
  return lines;
}

void CookieJar::LoadLines(std::string_view lines, std::int64_t now) {
  for (std::string_view line : SplitAt(lines, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kHttpOnly = "#HttpOnly_";
    if (line.substr(0, kHttpOnly.size()) == kHttpOnly) {
      line.remove_prefix(kHttpOnly.size());
    } else if (line.empty() || line[0] == '#') {
      continue;
    }
    const std::vector<std::string_view> fields = SplitAt(line, '\t');
    if (fields.size() != 7 && fields.size() != 6) continue;
    Cookie c;
    std::string_view domain = fields[0];
    while (!domain.empty() && domain[0] == '.') domain.remove_prefix(1);
    if (domain.empty() || fields[2].empty() || fields[2][0] != '/') continue;
    c.domain = LowerAscii(domain);
    c.tailMatch = fields[1] == "TRUE";
    c.path = fields[2];
    c.secure = fields[3] == "TRUE";
    if (!ParseSeconds(fields[4], &c.expiry) || c.expiry <= now) continue;
    c.name = fields[5];
    if (fields.size() == 7) c.value = fields[6];
    if (c.name.empty() && c.value.empty()) continue;
    Put(std::move(c), now);
  }
}

}  // namespace xl
