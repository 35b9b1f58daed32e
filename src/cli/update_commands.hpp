// xinglan-cli's vendor commands for signed updates.
#pragma once

#include <string>

namespace xl::cli {

// Makes an Ed25519 key pair in dir: update.secret (hex, mode 0600) and
// update.public (hex); never over existing files. Prints both paths and the
// public key.
int UpdateKeysCommand(const std::string& dir);

struct SignUpdateOptions {
  std::string secretKeyFile;  // OS path
  std::string version;        // "1.2.0"
  std::string url;            // the package's https address
  std::string package;        // OS path of the tar.gz
};
// Prints the update service's signed five-line reply for the package.
int SignUpdateCommand(const SignUpdateOptions& options);

}  // namespace xl::cli
