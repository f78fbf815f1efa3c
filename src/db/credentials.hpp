#pragma once
// How the store file refers to the credential store's items. Every item of a store file is
// scoped by that file's path, so two store files never share a token or a queued header.
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.hpp"

namespace vandrel::db::credentials {

// Labels are shown by keyring managers; they never hold a secret.
inline constexpr const char* kTokenLabel = "Vandrel desktop sign-in";
inline constexpr const char* kRequestLabel = "Vandrel desktop queued request";

platform::CredentialStore& store();

// A fresh account for one queued request's Authorization value: "request/" and a UUID.
std::string new_request_account();
bool is_request_account(std::string_view account);

// The text kept in `auth_header`. It begins with "credential-store:", so it can never be
// mistaken for a header value (those begin with "Bearer ").
std::string reference_for(std::string_view account);
// The account a reference names; nothing for any other text (an older file's header value).
std::optional<std::string> account_of_reference(std::string_view text);

}  // namespace vandrel::db::credentials
