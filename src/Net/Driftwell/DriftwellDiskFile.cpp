#include "Net/Driftwell/DriftwellDiskFile.h"

#include "Utility/Exceptions/TracedException.h"
#include "Utility/Files/BinaryFileFactory.h"
#include "Utility/Random/ThreadLocalRandomGenerator.h"

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/filesystem/operations.hpp>

#include <ctime>

namespace Tavrin {
namespace Net {
namespace Driftwell {
namespace {

// The POSIX time whose UTC calendar time is the date, in whole seconds.
std::time_t ToUtcTime(const boost::posix_time::ptime& date)
{
    std::tm broken = boost::posix_time::to_tm(date);
    return ::timegm(&broken);
}

// Makes the copied bytes durable before they replace the destination.
void FlushFile(const boost::filesystem::path& path, boost::system::error_code& error)
{
    try
    {
        Utility::BinaryFileFactory::Instance()->OpenExisting(path)->Flush();
    }
    catch (const Utility::FilesystemException& e)
    {
        const boost::system::error_code* code = Core::GetErrorCodeInfo(e);
        error = code != nullptr ? *code : boost::system::error_code(EIO, boost::system::generic_category());
    }
}

} // namespace

DriftwellDiskFile::DriftwellDiskFile(const boost::filesystem::path& path,
                                     const boost::posix_time::ptime& modificationDate)
    : m_path(path), m_modificationDate(modificationDate), m_writable(false)
{
}

bool DriftwellDiskFile::IsOpenImpl() const
{
    return static_cast<bool>(m_file);
}

bool DriftwellDiskFile::IsWritableImpl() const
{
    return m_writable;
}

std::uint64_t DriftwellDiskFile::GetLengthImpl() const
{
    return m_file->GetLength();
}

void DriftwellDiskFile::CreateImpl()
{
    Opened(Utility::BinaryFileFactory::Instance()->CreateAlways(m_path), true);
}

void DriftwellDiskFile::OpenForWritingImpl()
{
    Opened(Utility::BinaryFileFactory::Instance()->OpenExisting(m_path), true);
}

void DriftwellDiskFile::OpenForReadingImpl()
{
    Opened(Utility::BinaryFileFactory::Instance()->OpenReadOnly(m_path), false);
}

void DriftwellDiskFile::CloseImpl()
{
    m_file.reset();
    m_writable = false;
}

void DriftwellDiskFile::ReadImpl(std::uint64_t position, const Utility::MutableBufferDescriptor& buffer,
                                 std::size_t offset, std::size_t count)
{
    m_file->Seek(position);
    m_file->Read(buffer, offset, count);
}

void DriftwellDiskFile::WriteImpl(std::uint64_t position, const Utility::ConstBufferDescriptor& buffer,
                                  std::size_t offset, std::size_t count)
{
    m_file->Seek(position);
    m_file->Write(buffer, offset, count);
}

void DriftwellDiskFile::FlushImpl()
{
    m_file->Flush();
}

// The copy goes to a new file beside the destination and is renamed over it once it
// is whole: copying onto the destination itself would cut a good file short when the
// disk fills or the process is killed halfway.
void DriftwellDiskFile::CopyToImpl(const boost::filesystem::path& destination, boost::system::error_code& error)
{
    error.clear();
    const boost::filesystem::path temporary =
        destination.parent_path() /
        (".driftwell-" + Utility::ThreadLocalRandomGenerator::Instance()->GenerateBase32(16) + ".part");
    boost::filesystem::copy_file(m_path, temporary, boost::filesystem::copy_options::none, error);
    if (error)
    {
        // A name that is taken belongs to someone else; anything else is our own.
        if (error != boost::system::errc::file_exists)
        {
            boost::system::error_code ignored;
            boost::filesystem::remove(temporary, ignored);
        }
        return;
    }
    FlushFile(temporary, error);
    if (!error)
    {
        boost::system::error_code ignored;
        boost::filesystem::last_write_time(temporary, ToUtcTime(m_modificationDate), ignored);
        boost::filesystem::rename(temporary, destination, error);
    }
    if (error)
    {
        boost::system::error_code ignored;
        boost::filesystem::remove(temporary, ignored);
    }
}

void DriftwellDiskFile::Opened(const Utility::IBinaryFilePtr& file, bool writable)
{
    m_file = file;
    m_writable = writable;
}

} // namespace Driftwell
} // namespace Net
} // namespace Tavrin
