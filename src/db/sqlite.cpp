// RAII wrapper over the SQLite C API (in progress).
