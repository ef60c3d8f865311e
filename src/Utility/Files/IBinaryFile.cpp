/*
 * Checks the caller's offset and count against the buffer before the derived class's DoRead or
 * DoWrite runs, and turns a short read into an EIO exception.
 */
#include "Utility/Files/IBinaryFile.h"

#include "Utility/Exceptions/TracedException.h"

#include <cerrno>

namespace Tavrin {
namespace Utility {

namespace {

void CheckRange(const IBinaryFile& file, std::size_t bufferSize, std::size_t offset, std::size_t count)
{
    // Subtracting after the first test avoids the wrap-around that offset + count could have. With
    // size 10 and offset 8, 2 bytes remain, so count 3 throws; offset 10 with count 0 passes.
    if (offset > bufferSize || count > bufferSize - offset)
        ThrowFilesystemException(TAVRIN_SOURCE_LOCATION,
                                 boost::system::error_code(EINVAL, boost::system::generic_category()), file.GetPath());
}

} // namespace

std::size_t IBinaryFile::Read(const MutableBufferDescriptor& buffer, std::size_t offset, std::size_t count)
{
    CheckRange(*this, buffer.size, offset, count);
    if (DoRead(buffer, offset, count) < count)
        ThrowFilesystemException(TAVRIN_SOURCE_LOCATION,
                                 boost::system::error_code(EIO, boost::system::generic_category()), GetPath());
    return count;
}

void IBinaryFile::Write(const ConstBufferDescriptor& buffer, std::size_t offset, std::size_t count)
{
    CheckRange(*this, buffer.size, offset, count);
    DoWrite(buffer, offset, count);
}

} // namespace Utility
} // namespace Tavrin
