// Secret Service (libsecret) implementation of the credential store (in progress).
#include "platform/credential_store.hpp"

namespace vandrel::platform {
namespace {
class Pending final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(const std::string&, const std::string&) override { return fail("not implemented"); }
  Status write(const std::string&, const std::string&, const std::string&, const std::string&) override { return fail("not implemented"); }
  Status erase(const std::string&, const std::string&) override { return fail("not implemented"); }
  Result<std::vector<CredentialInfo>> list(const std::string&) override { return fail("not implemented"); }
};
}  // namespace
CredentialStore& system_credential_store() { static Pending store; return store; }
}  // namespace vandrel::platform
