#include "web/network_reason.hpp"

namespace xl {

Text NetworkFailureReason(CURLcode code) {
  const char* words = nullptr;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      words = "连接被拒绝";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      words = "超时";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      words = "无法解析主机名";
      break;
    // A certificate that no trusted authority signed, or one that names
    // another host (one code in libcurl since 7.62).
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
      words = "证书无效";
      break;
    default:
      break;
  }
  const Text curlText = curl_easy_strerror(code);
  return words ? Text(words) + " (" + curlText + ")" : curlText;
}

}  // namespace xl
