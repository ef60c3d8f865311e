#pragma once

// The system's own part of every database key: 32 characters of random text (the
// Base64 form of 24 bytes from the cryptographic generator), made on first use and
// kept in a file that only its owner may read (mode 0600). It is the same for every
// database of the system; it never appears in a log or an exception. Text rather
// than raw bytes, so that the key stays one an operator can type into the sqlcipher
// tool when diagnosing a database.

#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/filesystem/path.hpp>

#include <cstddef>

namespace Tavrin {
namespace Database {
namespace SQLite {

class DatabaseKeyPart
{
public:
    static constexpr std::size_t Size = 32;

    // "KeyPart" in the folder "Database" of the system-wide application-support
    // folder (below TAVRIN_ROOT when set), which is created when missing.
    static boost::filesystem::path DefaultPath();

    // The key part kept in `file`; when there is none yet, a new one is made and put
    // there whole (written to a private temporary file, then linked into place, so
    // that concurrent first uses, also of other processes, agree on one value). A file
    // that is not exactly Size bytes long throws DatabaseException with the path: a
    // replaced key part would make every existing database unreadable. Failures of
    // the file system throw FilesystemException with the path.
    static Utility::SimpleBuffer LoadOrCreate(const boost::filesystem::path& file);
};

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
