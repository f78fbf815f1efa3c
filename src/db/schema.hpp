#pragma once
// The store's schema: the six tables and two indexes of the first version, and the columns
// later versions added, put into files written before them.
#include "core/result.hpp"
#include "db/sqlite.hpp"

namespace vandrel::db {

// Creates what does not exist yet and adds the missing columns to the queue tables; a table of
// one of these names that is not ours (no retry_count) is left as it stands.
Status ensure_schema(sqlite::Connection& conn);

}  // namespace vandrel::db
