#pragma once
// The operating system's credential store (Keychain items of service com.vandrel.desktop on
// macOS; Secret Service items of schema com.vandrel.desktop here). Items are keyed by a scope
// (the owner, e.g. the store file's path) and an account within it. Secrets never appear in an
// item's label or attributes. A store that is locked or cannot be reached is an error, never
// "no item".
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace vandrel::platform {

struct CredentialInfo {
  std::string account;
  std::int64_t created_unix = 0;  // when the item was created, Unix seconds (0 when unknown)
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The secret, absent when no item exists, or an error.
  virtual Result<std::optional<std::string>> read(const std::string& scope, const std::string& account) = 0;
  // Creates the item or replaces the secret of an existing one.
  virtual Status write(const std::string& scope, const std::string& account, const std::string& label,
                       const std::string& secret) = 0;
  // Deletes the item; an item that is not there is no failure.
  virtual Status erase(const std::string& scope, const std::string& account) = 0;
  // The items of one scope, without their secrets.
  virtual Result<std::vector<CredentialInfo>> list(const std::string& scope) = 0;
};

// The platform's store, alive for the whole process.
CredentialStore& system_credential_store();

}  // namespace vandrel::platform
