/*
 * Declares the POSIX side of the factory: the public overrides differ in their open flags alone
 * and share one static helper, which uses no factory state.
 */
#pragma once

#include "Utility/Files/BinaryFileFactory.h"

namespace Tavrin {
namespace Utility {

// Opens with open(2), permission bits 0644 before the umask, close-on-exec.
class BinaryFileFactoryUnix : public BinaryFileFactory
{
public:
    IBinaryFilePtr CreateNew(const boost::filesystem::path& path) override;
    IBinaryFilePtr CreateAlways(const boost::filesystem::path& path) override;
    IBinaryFilePtr OpenAlways(const boost::filesystem::path& path) override;
    IBinaryFilePtr OpenExisting(const boost::filesystem::path& path) override;
    IBinaryFilePtr OpenReadOnly(const boost::filesystem::path& path) override;

private:
    // flags carries the access mode and creation bits; O_CLOEXEC is added inside. Failure throws,
    // so callers get no null pointer.
    static IBinaryFilePtr Make(const boost::filesystem::path& path, int flags);
};

} // namespace Utility
} // namespace Tavrin
