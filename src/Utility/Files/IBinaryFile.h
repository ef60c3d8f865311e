#pragma once

#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <boost/filesystem/path.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>

namespace Tavrin {
namespace Utility {

// A file opened for positioned binary reading and writing. Every failure throws
// FilesystemException with the error and the file's path; the file stays usable.
// No lock: one owner uses it at a time.
class IBinaryFile : private boost::noncopyable
{
public:
    virtual ~IBinaryFile() = default;

    virtual boost::filesystem::path GetPath() const = 0;

    // Reads exactly count bytes at the current position into buffer.data + offset and
    // returns count; fewer (end of file) throws with EIO. offset + count must lie
    // within the buffer (EINVAL otherwise, nothing read).
    std::size_t Read(const MutableBufferDescriptor& buffer, std::size_t offset, std::size_t count);

    // Writes all count bytes from buffer.data + offset at the current position; a
    // write the system cuts short is continued, and one that cannot go on throws.
    // offset + count must lie within the buffer (EINVAL otherwise, nothing written).
    void Write(const ConstBufferDescriptor& buffer, std::size_t offset, std::size_t count);

    // Makes the written bytes durable (fsync).
    void Flush() { DoFlush(); }
    void Seek(unsigned long long position) { DoSeek(position); }
    // The file's length; the position is unchanged.
    unsigned long long GetLength() const { return DoGetLength(); }
    unsigned long long GetPosition() const { return DoGetPosition(); }
    // Cuts the file at the current position, which stays.
    void Truncate() { DoTruncate(); }

protected:
    virtual unsigned long long DoGetLength() const = 0;
    virtual unsigned long long DoGetPosition() const = 0;
    // One read of up to count bytes; returns the number read (0 at end of file).
    virtual std::size_t DoRead(const MutableBufferDescriptor& buffer, std::size_t offset, std::size_t count) = 0;
    virtual void DoWrite(const ConstBufferDescriptor& buffer, std::size_t offset, std::size_t count) = 0;
    virtual void DoFlush() = 0;
    virtual void DoSeek(unsigned long long position) = 0;
    virtual void DoTruncate() = 0;
};

typedef boost::shared_ptr<IBinaryFile> IBinaryFilePtr;

} // namespace Utility
} // namespace Tavrin
