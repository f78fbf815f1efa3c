#include "db/credentials.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <atomic>

#include "db/testing.hpp"

namespace vandrel::db::credentials {

namespace {
constexpr std::string_view kReferencePrefix = "credential-store:";
constexpr std::string_view kRequestPrefix = "request/";
std::atomic<platform::CredentialStore*> replacement{nullptr};
}  // namespace

platform::CredentialStore& store() {
  auto* other = replacement.load();
  return other ? *other : platform::system_credential_store();
}

std::string new_request_account() {
  thread_local boost::uuids::random_generator generate;
  return std::string(kRequestPrefix) + boost::uuids::to_string(generate());
}

bool is_request_account(std::string_view account) {
  return account.starts_with(kRequestPrefix) && account.size() > kRequestPrefix.size();
}

std::string reference_for(std::string_view account) { return std::string(kReferencePrefix) + std::string(account); }

std::optional<std::string> account_of_reference(std::string_view text) {
  if (!text.starts_with(kReferencePrefix)) return std::nullopt;
  auto account = text.substr(kReferencePrefix.size());
  if (!is_request_account(account)) return std::nullopt;
  return std::string(account);
}

}  // namespace vandrel::db::credentials

namespace vandrel::db::testing {
void use_credential_store(platform::CredentialStore* store) { credentials::replacement.store(store); }
}  // namespace vandrel::db::testing
