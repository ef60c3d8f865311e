#pragma once

#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <boost/filesystem/path.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// The local file in which one download is assembled and from which its pieces are
// served. Opening while a file is open replaces it; a failed open throws
// FilesystemException (the errno and the path) and changes nothing. Read, Write,
// Flush and GetLength need an open file. One user at a time: a seek and the read or
// write after it belong together.
class IDriftwellDiskFile : private boost::noncopyable
{
public:
    virtual ~IDriftwellDiskFile() = default;

    bool IsOpen() const { return IsOpenImpl(); }
    // Whether the last open was one of the two read-write ones.
    bool IsWritable() const { return IsWritableImpl(); }
    std::uint64_t GetLength() const { return GetLengthImpl(); }

    // Read-write, created when missing and emptied when present.
    void Create() { CreateImpl(); }
    // Read-write; the file must exist and keeps its content.
    void OpenForWriting() { OpenForWritingImpl(); }
    // Read-only; the file must exist.
    void OpenForReading() { OpenForReadingImpl(); }
    void Close() { CloseImpl(); }

    // count bytes at the file position into the buffer from offset; fewer throws
    // FilesystemException with EIO.
    void Read(std::uint64_t position, const Utility::MutableBufferDescriptor& buffer, std::size_t offset,
              std::size_t count)
    {
        ReadImpl(position, buffer, offset, count);
    }
    // count bytes from the buffer at offset to the file position.
    void Write(std::uint64_t position, const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
               std::size_t count)
    {
        WriteImpl(position, buffer, offset, count);
    }
    // Makes what was written durable.
    void Flush() { FlushImpl(); }

    // Copies the file, by its path whatever is open, to the destination and gives the
    // copy the metadata's modification date (UTC, whole seconds). The destination is
    // replaced only by a complete copy: a failure leaves it as it was. Never throws:
    // a failed copy is reported in error; a failure to set the time is not.
    void CopyTo(const boost::filesystem::path& destination, boost::system::error_code& error)
    {
        CopyToImpl(destination, error);
    }

protected:
    virtual bool IsOpenImpl() const = 0;
    virtual bool IsWritableImpl() const = 0;
    virtual std::uint64_t GetLengthImpl() const = 0;
    virtual void CreateImpl() = 0;
    virtual void OpenForWritingImpl() = 0;
    virtual void OpenForReadingImpl() = 0;
    virtual void CloseImpl() = 0;
    virtual void ReadImpl(std::uint64_t position, const Utility::MutableBufferDescriptor& buffer, std::size_t offset,
                          std::size_t count) = 0;
    virtual void WriteImpl(std::uint64_t position, const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                           std::size_t count) = 0;
    virtual void FlushImpl() = 0;
    virtual void CopyToImpl(const boost::filesystem::path& destination, boost::system::error_code& error) = 0;
};

typedef boost::shared_ptr<IDriftwellDiskFile> IDriftwellDiskFilePtr;

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
