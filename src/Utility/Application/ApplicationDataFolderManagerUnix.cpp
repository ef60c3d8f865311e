/*
 * Supplies the base folders for one user, fixed at creation as the effective user id. The
 * constructor looks up the home folder, then Create fills the cache, which calls the base
 * functions below. Three of them share LibraryBase; the temporary folder needs no home and so
 * works without one.
 */
#include "Utility/Application/ApplicationDataFolderManagerUnix.h"

#include "Utility/Exceptions/ErrorInfoTags.h"
#include "Utility/Application/SystemPath.h"
#include "Utility/Exceptions/TracedException.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace Tavrin {
namespace Utility {

namespace {

// The user's home folder from the account database, else from $HOME (a user without
// an entry, as in some containers and sandboxes); empty when neither knows it.
std::string HomeFolderOf(uid_t user)
{
    // sysconf may answer -1 for "no fixed limit"; the buffer then starts at 16384 bytes.
    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384);
    for (;;)
    {
        struct passwd entry;
        struct passwd* found = nullptr;
        const int error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the entry did not fit. From 16384 bytes the size doubles six times to
        // 1048576, where a further ERANGE ends the loop and $HOME is tried.
        if (error == ERANGE && buffer.size() < (1u << 20))
        {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // pw_dir points into buffer, so the returned string has to be a copy.
        if (error == 0 && found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0')
            return found->pw_dir;
        break;
    }
    const char* home = std::getenv("HOME");
    return home != nullptr ? std::string(home) : std::string();
}

} // namespace

ApplicationDataFolderManager* ApplicationDataFolderManagerCreator::Create()
{
    ApplicationDataFolderManagerUnix* manager = new ApplicationDataFolderManagerUnix(::geteuid());
    try
    {
        manager->FillCache();
    }
    catch (...)
    {
        // Nobody else holds the manager yet, so it is freed here before the exception goes on.
        delete manager;
        throw;
    }
    return manager;
}

// For root the lookup is skipped: LibraryBase never reads m_home for user 0.
ApplicationDataFolderManagerUnix::ApplicationDataFolderManagerUnix(uid_t user)
    : m_user(user), m_home(user == 0 ? std::string() : HomeFolderOf(user))
{
}

boost::filesystem::path ApplicationDataFolderManagerUnix::LibraryBase(const char* kind, bool systemWide) const
{
    boost::filesystem::path base;
    if (m_user == 0 || systemWide)
        base = SystemPath("/Library");
    else if (!m_home.empty())
        base = boost::filesystem::path(m_home) / "Library";
    else
        throw FilesystemException(TAVRIN_SOURCE_LOCATION,
                                  boost::system::error_code(ENOENT, boost::system::generic_category()))
            << TagErrorMessage("The home folder of user " + std::to_string(m_user) +
                               " is unknown: no account entry and no HOME");
    // With home "/home/u", kind "Logs" gives "/home/u/Library/Logs/com.tavrin" per user.
    return base / kind / "com.tavrin";
}

boost::filesystem::path ApplicationDataFolderManagerUnix::ApplicationSupportBase(bool systemWide) const
{
    return LibraryBase("Application Support", systemWide);
}

boost::filesystem::path ApplicationDataFolderManagerUnix::CachesBase(bool systemWide) const
{
    return LibraryBase("Caches", systemWide);
}

boost::filesystem::path ApplicationDataFolderManagerUnix::LogsBase(bool systemWide) const
{
    return LibraryBase("Logs", systemWide);
}

boost::filesystem::path ApplicationDataFolderManagerUnix::TempBase(bool systemWide) const
{
    const boost::filesystem::path base = SystemPath("/var/tmp");
    if (m_user == 0 || systemWide)
        return base / "com.tavrin";
    // The user number keeps users apart in the shared folder: user 501 gets
    // "/var/tmp/com.tavrin.501" when SystemPath adds no root.
    return base / ("com.tavrin." + std::to_string(m_user));
}

} // namespace Utility
} // namespace Tavrin
