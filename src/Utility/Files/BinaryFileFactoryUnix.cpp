/*
 * Maps each way of opening a file to a set of open(2) flags and leaves the work to Make. Make
 * either hands the descriptor to a BinaryFileUnix, which closes it later, or throws with the
 * system error and the path.
 */
#include "Utility/Files/BinaryFileFactoryUnix.h"

#include "Utility/Files/BinaryFileUnix.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/make_shared.hpp>

#include <cerrno>
#include <fcntl.h>

namespace Tavrin {
namespace Utility {

BinaryFileFactory* BinaryFileFactoryCreator::Create()
{
    return new BinaryFileFactoryUnix();
}

IBinaryFilePtr BinaryFileFactoryUnix::Make(const boost::filesystem::path& path, int flags)
{
    int fd;
    // A signal can interrupt open before it has a descriptor; that is no failure of the file, so
    // EINTR tries again.
    do
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    while (fd == -1 && errno == EINTR);
    if (fd == -1)
        ThrowFilesystemException(TAVRIN_SOURCE_LOCATION,
                                 boost::system::error_code(errno, boost::system::system_category()), path);
    return boost::make_shared<BinaryFileUnix>(path, fd);
}

IBinaryFilePtr BinaryFileFactoryUnix::CreateNew(const boost::filesystem::path& path)
{
    // O_EXCL makes the existence check and the creation one step: of two concurrent callers, one
    // gets the file and the other EEXIST.
    return Make(path, O_RDWR | O_CREAT | O_EXCL);
}

IBinaryFilePtr BinaryFileFactoryUnix::CreateAlways(const boost::filesystem::path& path)
{
    return Make(path, O_RDWR | O_CREAT | O_TRUNC);
}

IBinaryFilePtr BinaryFileFactoryUnix::OpenAlways(const boost::filesystem::path& path)
{
    return Make(path, O_RDWR | O_CREAT);
}

IBinaryFilePtr BinaryFileFactoryUnix::OpenExisting(const boost::filesystem::path& path)
{
    return Make(path, O_RDWR);
}

IBinaryFilePtr BinaryFileFactoryUnix::OpenReadOnly(const boost::filesystem::path& path)
{
    return Make(path, O_RDONLY);
}

} // namespace Utility
} // namespace Tavrin
