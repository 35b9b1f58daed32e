#include "web/cookie_jar.hpp"

#include <curl/curl.h>
#include <libpsl.h>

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

// A byte that may not stand in a cookie: it would end or split the Cookie
// line, or the cookie file's line. (GBK trail bytes are 0x40 and above.)
bool HasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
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

// What the jar never takes, from a response or from the file.
bool Acceptable(const Cookie& c) {
  if (c.name.empty() && c.value.empty()) return false;
  if (c.name.size() + c.value.size() > CookieJar::kLargestCookie) return false;
  return !HasControl(c.name) && !HasControl(c.value) && !HasControl(c.path) &&
         !HasControl(c.domain);
}

constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();

// Whole seconds from a Max-Age value or the file's expiry field; nothing
// when it is no number. Every digit counts (the file gives back what was
// saved); a number beyond 64 bits is the largest one.
bool ParseSeconds(std::string_view text, std::int64_t* seconds) {
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  std::int64_t value = 0;
  for (char c : text) {
    const int digit = c - '0';
    value = value > (kLatest - digit) / 10 ? kLatest : value * 10 + digit;
  }
  *seconds = negative ? -value : value;
  return true;
}

// Calls take(piece) for each piece of text between separators, in order;
// stops early when take returns false.
template <typename Take>
void ForEachPiece(std::string_view text, char separator, Take take) {
  for (;;) {
    const std::size_t at = text.find(separator);
    if (!take(text.substr(0, at)) || at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

void CookieJar::PslFree::operator()(psl_ctx_st* psl) const {
  psl_free(psl);
}

// The system's list (Debian's publicsuffix data) when it is newer than the
// one built into libpsl.
CookieJar::CookieJar() : loadedPsl_(psl_latest(nullptr)) {
  psl_ = loadedPsl_ ? loadedPsl_.get() : psl_builtin();
}

CookieJar::~CookieJar() = default;

bool CookieJar::IsPublicSuffix(const std::string& domain) const {
  if (domain.find('.') == std::string::npos) return true;  // a top-level name
  return psl_ && psl_is_public_suffix2(psl_, domain.c_str(), PSL_TYPE_ANY) != 0;
}

void CookieJar::Store(std::string_view setCookie, std::string_view host, std::int64_t now,
                      bool keep) {
  Cookie cookie;
  cookie.domain = LowerAscii(host);
  bool first = true;
  bool refused = false;
  bool expired = false;
  bool hasMaxAge = false;
  ForEachPiece(setCookie, ';', [&](std::string_view piece) {
    if (first) {
      first = false;
      const std::string_view pair = Trim(piece);
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos) {
        cookie.value = pair;  // no "=": a cookie with an empty name
      } else {
        cookie.name = Trim(pair.substr(0, eq));
        cookie.value = Trim(pair.substr(eq + 1));
      }
      return true;
    }
    const std::string_view attribute = Trim(piece);
    const std::size_t at = attribute.find('=');
    const std::string key = LowerAscii(Trim(attribute.substr(0, at)));
    const std::string_view value =
        at == std::string_view::npos ? std::string_view() : Trim(attribute.substr(at + 1));
    if (key == "path") {
      if (!value.empty() && value[0] == '/') cookie.path = value;
    } else if (key == "domain") {
      std::string domain = LowerAscii(value);
      while (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
      if (domain.empty()) return true;
      if (domain == cookie.domain) {
        // A site that is itself a public suffix keeps its cookie to itself.
        cookie.tailMatch = !IsNumericHost(domain) && !IsPublicSuffix(domain);
      } else if (!IsNumericHost(host) && EndsWith(cookie.domain, "." + domain) &&
                 !IsPublicSuffix(domain)) {
        cookie.domain = domain;
        cookie.tailMatch = true;
      } else {
        refused = true;  // another domain, or one every site below shares
        return false;
      }
    } else if (key == "max-age") {
      std::int64_t seconds = 0;
      if (!ParseSeconds(value, &seconds)) return true;
      hasMaxAge = true;
      expired = seconds <= 0;
      // (No overflow: an age past the largest second is that second.)
      cookie.expiry = expired ? 0 : (now >= 0 && seconds > kLatest - now ? kLatest : now + seconds);
    } else if (key == "expires" && !hasMaxAge) {
      const std::string date(value);
      const time_t when = curl_getdate(date.c_str(), nullptr);
      if (when == -1) return true;
      expired = when <= now;
      cookie.expiry = expired ? 0 : static_cast<std::int64_t>(when);
    } else if (key == "secure") {
      cookie.secure = true;
    }
    return true;
  });
  if (refused || !Acceptable(cookie)) return;
  if (expired) cookie.expiry = now > 0 ? now : 1;
  Put(std::move(cookie), now, keep);
}

void CookieJar::Remove(Domains::iterator domain, std::size_t index) {
  std::vector<Stored>& list = domain->second;
  if (!list[index].kept) byAge_.erase(list[index].lastUsed);
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  --count_;
  if (list.empty()) domains_.erase(domain);
}

void CookieJar::Touch(Stored& stored, const std::string& domain) {
  if (!stored.kept) byAge_.erase(stored.lastUsed);
  stored.lastUsed = ++clock_;
  if (!stored.kept) byAge_.emplace(stored.lastUsed, domain);
}

void CookieJar::TrimJar() {
  // Kept cookies are outside byAge_: a jar of nothing but kept ones stays
  // over the bound until they are released.
  while (count_ > kMostInAll && !byAge_.empty()) {
    const auto oldest = byAge_.begin();
    const auto where = domains_.find(oldest->second);
    const std::vector<Stored>& cookies = where->second;
    const auto at = std::find_if(cookies.begin(), cookies.end(), [&](const Stored& s) {
      return !s.kept && s.lastUsed == oldest->first;
    });
    Remove(where, static_cast<std::size_t>(at - cookies.begin()));
  }
}

void CookieJar::Put(Cookie cookie, std::int64_t now, bool keep) {
  auto domain = domains_.try_emplace(cookie.domain).first;
  std::vector<Stored>& list = domain->second;
  // Expired cookies of the domain go whenever it is touched; elsewhere they
  // are only passed over until then.
  for (std::size_t i = list.size(); i-- > 0;) {
    if (Expired(list[i].cookie, now)) {
      if (!list[i].kept) byAge_.erase(list[i].lastUsed);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      --count_;
    }
  }
  const auto same = std::find_if(list.begin(), list.end(), [&](const Stored& s) {
    return s.cookie.name == cookie.name && s.cookie.path == cookie.path;
  });
  if (Expired(cookie, now)) {
    if (same != list.end()) {
      Remove(domain, static_cast<std::size_t>(same - list.begin()));
    } else if (list.empty()) {
      domains_.erase(domain);
    }
    return;
  }
  if (same != list.end()) {
    same->cookie = std::move(cookie);
    if (keep && !same->kept) {
      byAge_.erase(same->lastUsed);
      same->kept = true;
    }
    Touch(*same, domain->first);
    return;
  }
  if (list.size() >= kMostPerDomain) {
    // The one used longest ago among those not kept; a kept one only for
    // another kept one.
    const auto older = [](const Stored& a, const Stored& b) { return a.lastUsed < b.lastUsed; };
    auto victim = list.end();
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (!it->kept && (victim == list.end() || older(*it, *victim))) victim = it;
    }
    if (victim == list.end()) {
      if (!keep) return;  // the domain is full of a login's cookies
      victim = std::min_element(list.begin(), list.end(), older);
    }
    Remove(domain, static_cast<std::size_t>(victim - list.begin()));
  }
  const std::uint64_t age = ++clock_;
  list.push_back({std::move(cookie), age, age, keep});
  if (!keep) byAge_.emplace(age, domain->first);
  ++count_;
  TrimJar();
}

void CookieJar::ReleaseKept() {
  for (auto& [domain, list] : domains_) {
    for (Stored& s : list) {
      if (!s.kept) continue;
      s.kept = false;
      byAge_.emplace(s.lastUsed, domain);
    }
  }
  TrimJar();
}

std::vector<Cookie> CookieJar::Cookies() const {
  std::vector<const Stored*> all;
  all.reserve(count_);
  for (const auto& [domain, list] : domains_) {
    for (const Stored& s : list) all.push_back(&s);
  }
  std::sort(all.begin(), all.end(),
            [](const Stored* a, const Stored* b) { return a->firstSet < b->firstSet; });
  std::vector<Cookie> cookies;
  cookies.reserve(all.size());
  for (const Stored* s : all) cookies.push_back(s->cookie);
  return cookies;
}

std::string CookieJar::HeaderFor(std::string_view host, std::string_view path, bool https,
                                 std::int64_t now) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) path = "/";
  const std::string lowerHost = LowerAscii(host);
  std::vector<std::pair<Stored*, const std::string*>> chosen;  // and its domain
  // The host's own cookies, then those of each domain above it.
  for (std::string_view domain = lowerHost; !domain.empty();) {
    const auto found = domains_.find(std::string(domain));
    if (found != domains_.end()) {
      for (Stored& s : found->second) {
        const Cookie& c = s.cookie;
        if (Expired(c, now) || (c.secure && !https)) continue;
        if (DomainMatches(c, lowerHost) && PathMatches(c.path, path)) {
          chosen.emplace_back(&s, &found->first);
        }
      }
    }
    const std::size_t dot = domain.find('.');
    if (dot == std::string_view::npos) break;
    domain.remove_prefix(dot + 1);
  }
  // (A single cookie, the usual case, needs no sort.)
  if (chosen.size() > 1) {
    std::sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) {
      const Stored& x = *a.first;
      const Stored& y = *b.first;
      if (x.cookie.path.size() != y.cookie.path.size()) {
        return x.cookie.path.size() > y.cookie.path.size();
      }
      return x.firstSet < y.firstSet;
    });
  }
  std::string header;
  for (const auto& [s, domain] : chosen) {
    if (!header.empty()) header += "; ";
    if (!s->cookie.name.empty()) header.append(s->cookie.name).push_back('=');
    header += s->cookie.value;
    Touch(*s, *domain);
  }
  return header;
}

std::string CookieJar::PersistentLines(std::int64_t now) const {
  std::vector<const Stored*> kept;
  for (const auto& [domain, list] : domains_) {
    for (const Stored& s : list) {
      if (s.cookie.expiry > now) kept.push_back(&s);
    }
  }
  std::sort(kept.begin(), kept.end(),
            [](const Stored* a, const Stored* b) { return a->firstSet < b->firstSet; });
  std::string lines;
  for (const Stored* s : kept) {
    const Cookie& c = s->cookie;
    // A line starting with "#" is a comment, but for the HttpOnly mark: a
    // domain of that form goes behind the mark, which readers take off.
    lines.append(c.tailMatch ? "." : (c.domain.rfind('#', 0) == 0 ? "#HttpOnly_" : ""))
        .append(c.domain)
        .append(c.tailMatch ? "\tTRUE\t" : "\tFALSE\t")
        .append(c.path)
        .append(c.secure ? "\tTRUE\t" : "\tFALSE\t")
        .append(std::to_string(c.expiry))
        .append("\t")
        .append(c.name)
        .append("\t")
        .append(c.value)
        .append("\n");
  }
  return lines;
}

void CookieJar::LoadLines(std::string_view lines, std::int64_t now) {
  ForEachPiece(lines, '\n', [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    constexpr std::string_view kHttpOnly = "#HttpOnly_";
    if (line.substr(0, kHttpOnly.size()) == kHttpOnly) {
      line.remove_prefix(kHttpOnly.size());
    } else if (line.empty() || line[0] == '#') {
      return true;
    }
    std::string_view fields[8];
    std::size_t count = 0;
    ForEachPiece(line, '\t', [&](std::string_view field) {
      if (count < std::size(fields)) fields[count] = field;
      ++count;
      return count <= std::size(fields);
    });
    if (count != 7 && count != 6) return true;
    Cookie c;
    std::string_view domain = fields[0];
    while (!domain.empty() && domain[0] == '.') domain.remove_prefix(1);
    if (domain.empty() || fields[2].empty() || fields[2][0] != '/') return true;
    c.domain = LowerAscii(domain);
    c.tailMatch = fields[1] == "TRUE";
    c.path = fields[2];
    c.secure = fields[3] == "TRUE";
    if (!ParseSeconds(fields[4], &c.expiry) || c.expiry <= now) return true;
    c.name = fields[5];
    if (count == 7) c.value = fields[6];
    if (!Acceptable(c)) return true;
    if (c.tailMatch && (IsNumericHost(c.domain) || IsPublicSuffix(c.domain))) return true;
    Put(std::move(c), now, false);
    return true;
  });
}

}  // namespace xl
