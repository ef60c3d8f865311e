/*
 * Does file access with POSIX calls on one descriptor, whose kernel offset is the only record of
 * the position: reads and writes advance it, seeks set it and truncation cuts there. Failed calls
 * leave through ThrowLastError, which turns errno into an exception naming the path.
 */
#include "Utility/Files/BinaryFileUnix.h"

#include "Utility/Exceptions/TracedException.h"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <fcntl.h>
#include <unistd.h>

namespace Tavrin {
namespace Utility {

BinaryFileUnix::BinaryFileUnix(const boost::filesystem::path& path, int fd) : m_path(path), m_fd(fd) {}

BinaryFileUnix::~BinaryFileUnix()
{
    if (m_fd != -1)
        ::close(m_fd);
}

// Reads errno, so call it before anything else can change that; where no system call set it,
// DoWrite and DoSeek assign a value first.
void BinaryFileUnix::ThrowLastError() const
{
    ThrowFilesystemException(TAVRIN_SOURCE_LOCATION, boost::system::error_code(errno, boost::system::system_category()),
                             m_path);
}

unsigned long long BinaryFileUnix::SeekTo(long long offset, int whence) const
{
    const off_t position = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (position == -1)
        ThrowLastError();
    return static_cast<unsigned long long>(position);
}

unsigned long long BinaryFileUnix::DoGetLength() const
{
    // Measuring moves the offset to the end, so it is saved and put back: at position 10 of a
    // 100-byte file this returns 100 and leaves 10.
    const unsigned long long position = SeekTo(0, SEEK_CUR);
    const unsigned long long length = SeekTo(0, SEEK_END);
    SeekTo(static_cast<long long>(position), SEEK_SET);
    return length;
}

unsigned long long BinaryFileUnix::DoGetPosition() const
{
    return SeekTo(0, SEEK_CUR);
}

std::size_t BinaryFileUnix::DoRead(const MutableBufferDescriptor& buffer, std::size_t offset, std::size_t count)
{
    for (;;)
    {
        const ssize_t n = ::read(m_fd, buffer.data + offset, count);
        // Passed on as it is: 0 at end of file, and possibly fewer bytes than count.
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            ThrowLastError();
    }
}

void BinaryFileUnix::DoWrite(const ConstBufferDescriptor& buffer, std::size_t offset, std::size_t count)
{
    // The system may write less than asked (a signal, a full disk, a file-size
    // limit): go on with the rest until all is written or the system refuses.
    const std::uint8_t* data = buffer.data + offset;
    while (count > 0)
    {
        const ssize_t n = ::write(m_fd, data, count);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            ThrowLastError();
        }
        // No progress and no error would keep the loop running forever, and errno would be stale,
        // so EIO is reported.
        if (n == 0)
        {
            errno = EIO;
            ThrowLastError();
        }
        data += n;
        count -= static_cast<std::size_t>(n);
    }
}

void BinaryFileUnix::DoFlush()
{
    if (::fsync(m_fd) != 0)
        ThrowLastError();
}

void BinaryFileUnix::DoSeek(unsigned long long position)
{
    // A larger value would not fit off_t and could turn negative in the cast; with a 64-bit off_t
    // the limit is 2^63 - 1.
    if (position > static_cast<unsigned long long>(std::numeric_limits<off_t>::max()))
    {
        errno = EINVAL;
        ThrowLastError();
    }
    SeekTo(static_cast<long long>(position), SEEK_SET);
}

void BinaryFileUnix::DoTruncate()
{
    // The current position becomes the length: at 40, a 100-byte file keeps its first 40 bytes and
    // a 10-byte file grows to 40, filled with zeros.
    const unsigned long long position = SeekTo(0, SEEK_CUR);
    if (::ftruncate(m_fd, static_cast<off_t>(position)) != 0)
        ThrowLastError();
}

} // namespace Utility
} // namespace Tavrin
