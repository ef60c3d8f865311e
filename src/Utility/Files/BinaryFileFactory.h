#pragma once

#include "Utility/Files/IBinaryFile.h"
#include "Utility/Lifetime/Singleton.h"

namespace Tavrin {
namespace Utility {

class BinaryFileFactory;

struct BinaryFileFactoryCreator
{
    static BinaryFileFactory* Create();
};

// Opens files for positioned binary access. Each throws FilesystemException with the
// error and the path when the file cannot be opened as asked.
class BinaryFileFactory
    : public Singleton<BinaryFileFactory, BinaryFileFactoryCreator, LifetimePolicyAtExit<BinaryFileFactory>>
{
public:
    // Read-write; a new file, failing (EEXIST) when it exists.
    virtual IBinaryFilePtr CreateNew(const boost::filesystem::path& path) = 0;
    // Read-write; created when missing, emptied when it exists.
    virtual IBinaryFilePtr CreateAlways(const boost::filesystem::path& path) = 0;
    // Read-write; created when missing, kept as it is when it exists.
    virtual IBinaryFilePtr OpenAlways(const boost::filesystem::path& path) = 0;
    // Read-write; the file must exist.
    virtual IBinaryFilePtr OpenExisting(const boost::filesystem::path& path) = 0;
    // Read-only; the file must exist.
    virtual IBinaryFilePtr OpenReadOnly(const boost::filesystem::path& path) = 0;
};

} // namespace Utility
} // namespace Tavrin
