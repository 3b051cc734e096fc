#pragma once

// GLib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
// The reads go by the items' D-Bus paths, which libsecret marks as not yet frozen: only they tell
// a locked item from a missing one without asking to unlock it (which may show a prompt), and
// without making a proxy object for every item found.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace tarnwhistle {

// The attributes that identify a token's item in the keyring.
inline constexpr const char* keychainServiceAttribute = "service";
inline constexpr const char* keychainAccountAttribute = "account";

// The schema of the tokens' items: a generic item, found by its attributes alone.
const SecretSchema* keychainTokenSchema();

} // namespace tarnwhistle
