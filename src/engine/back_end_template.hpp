// The literal text of the templates a task sends to its back end (the
// publish address, the POST data, the login address and data, the header
// lines) in the back end's charset.
#pragma once

#include <string_view>
#include <vector>

#include "text/encoding.hpp"
#include "text/text.hpp"

namespace xl {

enum class TemplateUse {
  kForm,     // form data: non-ASCII bytes percent-encoded
  kAddress,  // an address: non-ASCII bytes percent-encoded
  kHeader,   // header lines: the bytes as they are
};

// For a UTF-8 back end: every run of non-ASCII characters outside the
// placeholders becomes UTF-8 (percent-encoded, upper-case hex, in form data
// and addresses). ASCII stays exactly as written, so the user's own "%XX",
// "&" and "=" keep their meaning, and so does a reference "&#N;" typed into
// the template. The placeholders named in placeholders (matched at character
// starts, the longest first) and login-page placeholders ("[登陆页:" START
// "|" END "]") stay in GBK for the fills that follow: values go in encoded
// of their own. GBK-aware: a trail byte never starts a placeholder.
Text TemplateForUtf8BackEnd(std::string_view text, const std::vector<Text>& placeholders,
                            TemplateUse use, TextConverter& converter);

}  // namespace xl
