#include "Database/SQLite/DatabaseKeyPart.h"

#include "Database/DatabaseException.h"
#include "Utility/Application/ApplicationDataFolderManager.h"
#include "Utility/Exceptions/ErrorInfoTags.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Random/CryptographicRandomByteGenerator.h"
#include "Utility/Text/Base64.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tavrin {
namespace Database {
namespace SQLite {

namespace {

// 24 random bytes are 32 Base64 characters without fill.
const std::size_t RandomBytes = 24;

[[noreturn]] void ThrowErrno(const Core::SourceLocation& location, int error, const boost::filesystem::path& path)
{
    Utility::ThrowFilesystemException(location, boost::system::error_code(error, boost::system::system_category()),
                                      path);
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~FileDescriptor()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// The key part in the file, or nothing when the file does not exist.
bool TryLoad(const boost::filesystem::path& file, Utility::SimpleBuffer& keyPart)
{
    FileDescriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (descriptor.Get() < 0)
    {
        if (errno == ENOENT)
            return false;
        ThrowErrno(TAVRIN_SOURCE_LOCATION, errno, file);
    }
    // One byte more than needed tells a longer file from a good one.
    Utility::SimpleBuffer contents(DatabaseKeyPart::Size + 1);
    std::size_t filled = 0;
    while (filled < contents.GetSize())
    {
        const ssize_t n = ::read(descriptor.Get(), contents.GetData() + filled, contents.GetSize() - filled);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowErrno(TAVRIN_SOURCE_LOCATION, errno, file);
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled != DatabaseKeyPart::Size)
        throw DatabaseException(TAVRIN_SOURCE_LOCATION)
            << Utility::TagErrorMessage("The database key part file does not hold a key part")
            << Utility::TagErrorPath(file);
    contents.SetSize(filled);
    keyPart.Swap(contents);
    return true;
}

void WriteAll(int descriptor, const std::string& text, const boost::filesystem::path& file)
{
    std::size_t written = 0;
    while (written < text.size())
    {
        const ssize_t n = ::write(descriptor, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ThrowErrno(TAVRIN_SOURCE_LOCATION, errno, file);
        written += static_cast<std::size_t>(n);
    }
}

// Puts a new key part at `file` unless one is there already (then it stays).
void CreateUnlessPresent(const boost::filesystem::path& file)
{
    unsigned char random[RandomBytes];
    Utility::CryptographicRandomByteGenerator().Generate(random, sizeof random);
    std::string text = Utility::Base64Encode(random, sizeof random);
    std::memset(random, 0, sizeof random);

    std::string temporary = file.string() + ".XXXXXX";
    // mkstemp makes the file with mode 0600.
    FileDescriptor descriptor(::mkostemp(&temporary[0], O_CLOEXEC));
    if (descriptor.Get() < 0)
        ThrowErrno(TAVRIN_SOURCE_LOCATION, errno, file.parent_path());
    try
    {
        if (::fchmod(descriptor.Get(), S_IRUSR | S_IWUSR) != 0)
            ThrowErrno(TAVRIN_SOURCE_LOCATION, errno, temporary);
        WriteAll(descriptor.Get(), text, temporary);
        // On disk before it is visible under its name: a crash never leaves a short key part.
        if (::fsync(descriptor.Get()) != 0)
            ThrowErrno(TAVRIN_SOURCE_LOCATION, errno, temporary);
        // link() never replaces: of two first uses, the later one keeps the earlier value.
        if (::link(temporary.c_str(), file.c_str()) != 0 && errno != EEXIST)
            ThrowErrno(TAVRIN_SOURCE_LOCATION, errno, file);
    }
    catch (...)
    {
        std::fill(text.begin(), text.end(), '\0');
        ::unlink(temporary.c_str());
        throw;
    }
    std::fill(text.begin(), text.end(), '\0');
    ::unlink(temporary.c_str());
}

} // namespace

boost::filesystem::path DatabaseKeyPart::DefaultPath()
{
    return Utility::ApplicationDataFolderManager::Instance()->GetApplicationSupportFolder(
               "Database", Utility::ApplicationDataFolderSystemWide) /
           "KeyPart";
}

Utility::SimpleBuffer DatabaseKeyPart::LoadOrCreate(const boost::filesystem::path& file)
{
    Utility::SimpleBuffer keyPart;
    if (TryLoad(file, keyPart))
        return keyPart;
    CreateUnlessPresent(file);
    if (!TryLoad(file, keyPart))
        ThrowErrno(TAVRIN_SOURCE_LOCATION, ENOENT, file);
    return keyPart;
}

} // namespace SQLite
} // namespace Database
} // namespace Tavrin
