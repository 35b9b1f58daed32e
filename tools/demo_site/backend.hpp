// The demo back end of the user's own site: a login that sets a session
// cookie, a publish form that needs it, and the list of what was published.
// Its charset is UTF-8: replies are UTF-8 and form values are taken as
// UTF-8 bytes after percent-decoding.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace xl::demo {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded: pairs split at "&", name and value at
// the first "=", "+" as blank, "%XX" as that byte (a malformed escape stays
// as it is). Empty pieces are skipped.
FormFields DecodeForm(std::string_view body);

inline constexpr const char* kDemoUser = "demo";
inline constexpr const char* kDemoPassword = "demo123";
inline constexpr const char* kSessionCookie = "xl_session";

class Backend {
 public:
  // dataFile: where published articles are kept across restarts ("" = memory).
  explicit Backend(std::string dataFile);

  // A new session token for correct credentials, "" otherwise.
  std::string Login(const FormFields& form);
  bool ValidSession(std::string_view cookieHeader) const;
  // Stores the article; "" on success, else the reason (UTF-8).
  std::string Publish(FormFields form);

  std::string PublishedHtml() const;  // UTF-8 page
  std::string PublishedJson() const;  // [{"field": "value", ...}, ...]

 private:
  void Save() const;  // with mutex_ held

  std::string dataFile_;
  mutable std::mutex mutex_;
  std::set<std::string> sessions_;
  std::vector<FormFields> published_;
};

}  // namespace xl::demo
