#pragma once

// The SQLite interface of the SQLCipher build, for the source files of this folder
// only (public headers name the engine's types by forward declaration). Debian's
// SQLCipher declares sqlite3_key only with SQLITE_HAS_CODEC; the library linked is
// libsqlcipher alone, since libsqlite3 exports the same symbols without the codec.

#ifndef SQLITE_HAS_CODEC
#define SQLITE_HAS_CODEC 1
#endif
#include <sqlcipher/sqlite3.h>
