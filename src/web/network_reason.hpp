// Why an exchange failed, in words the user reads: the common reasons in
// Chinese, libcurl's own text kept in brackets for a bug report.
#pragma once

#include <curl/curl.h>

#include "text/text.hpp"

namespace xl {

// "连接被拒绝 (Couldn't connect to server)" and the like (GBK); a reason
// without a Chinese wording is libcurl's text alone.
Text NetworkFailureReason(CURLcode code);

}  // namespace xl
