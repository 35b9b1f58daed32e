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
    case CURLE_COULDNT_RESOLVE_PROXY:
      words = "无法解析代理服务器";
      break;
    case CURLE_GOT_NOTHING:
      words = "服务器没有回应就断开了连接";
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      words = "连接中断";
      break;
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_WRITE_ERROR:
      words = "回应太大";
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
      words = "安全连接（HTTPS）失败";
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      words = "重定向太多";
      break;
    default:
      break;
  }
  const Text curlText = curl_easy_strerror(code);
  return words ? Text(words) + " (" + curlText + ")" : curlText;
}

}  // namespace xl
