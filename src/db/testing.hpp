#pragma once
// For tests only: cases a real keyring cannot show (an item's age, a store that fails one way
// but not another) run against a credential store of the test's own.
#include "platform/credential_store.hpp"

namespace vandrel::db::testing {

// Null restores the system credential store. Not synchronised with running operations:
// set it before the operations of a test and reset it after them.
void use_credential_store(platform::CredentialStore* store);

}  // namespace vandrel::db::testing
