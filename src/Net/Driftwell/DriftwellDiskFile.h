#pragma once

#include "Net/Driftwell/IDriftwellDiskFile.h"
#include "Utility/Files/IBinaryFile.h"

#include <boost/date_time/posix_time/ptime.hpp>

namespace Tavrin {
namespace Net {
namespace Driftwell {

// The disk file over the system's binary files (BinaryFileFactory), which create
// files with mode 0644.
class DriftwellDiskFile : public IDriftwellDiskFile
{
public:
    // Closed; the modification date is the metadata's, taken as UTC.
    DriftwellDiskFile(const boost::filesystem::path& path, const boost::posix_time::ptime& modificationDate);

protected:
    bool IsOpenImpl() const override;
    bool IsWritableImpl() const override;
    std::uint64_t GetLengthImpl() const override;
    void CreateImpl() override;
    void OpenForWritingImpl() override;
    void OpenForReadingImpl() override;
    void CloseImpl() override;
    void ReadImpl(std::uint64_t position, const Utility::MutableBufferDescriptor& buffer, std::size_t offset,
                  std::size_t count) override;
    void WriteImpl(std::uint64_t position, const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                   std::size_t count) override;
    void FlushImpl() override;
    void CopyToImpl(const boost::filesystem::path& destination, boost::system::error_code& error) override;

private:
    void Opened(const Utility::IBinaryFilePtr& file, bool writable);

    boost::filesystem::path m_path;
    boost::posix_time::ptime m_modificationDate;
    bool m_writable;
    Utility::IBinaryFilePtr m_file;
};

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
