#pragma once

#include "Utility/Files/IBinaryFile.h"

namespace Tavrin {
namespace Utility {

// IBinaryFile over a POSIX file descriptor, which it owns and closes.
class BinaryFileUnix : public IBinaryFile
{
public:
    // Takes over the open descriptor of the file at path.
    BinaryFileUnix(const boost::filesystem::path& path, int fd);
    ~BinaryFileUnix() override;

    boost::filesystem::path GetPath() const override { return m_path; }

protected:
    unsigned long long DoGetLength() const override;
    unsigned long long DoGetPosition() const override;
    std::size_t DoRead(const MutableBufferDescriptor& buffer, std::size_t offset, std::size_t count) override;
    void DoWrite(const ConstBufferDescriptor& buffer, std::size_t offset, std::size_t count) override;
    void DoFlush() override;
    void DoSeek(unsigned long long position) override;
    void DoTruncate() override;

private:
    [[noreturn]] void ThrowLastError() const;
    unsigned long long SeekTo(long long offset, int whence) const;

    boost::filesystem::path m_path;
    int m_fd;
};

} // namespace Utility
} // namespace Tavrin
