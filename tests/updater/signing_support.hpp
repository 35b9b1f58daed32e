// A vendor key pair of the test's own, and replies signed with it.
#pragma once

#include <sodium.h>

#include <string>

#include "updater/update_client.hpp"

namespace xl {

struct TestSigningKeys {
  std::string publicKey, secretKey;  // raw
  TestSigningKeys()
      : publicKey(crypto_sign_PUBLICKEYBYTES, '\0'), secretKey(crypto_sign_SECRETKEYBYTES, '\0') {
    if (sodium_init() < 0) return;
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey.data()),
                        reinterpret_cast<unsigned char*>(secretKey.data()));
  }
  std::string Reply(const std::string& version, const std::string& package,
                    const std::string& sha256, std::uint64_t size) const {
    return SignUpdateReply(UpdateInfo{version, package, sha256, size, ""}, secretKey);
  }
};

}  // namespace xl
