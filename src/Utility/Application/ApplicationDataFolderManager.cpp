/*
 * Works out the base folders once and answers the getters from that cache. FillCache asks the
 * platform's virtual functions for each kind and scope; a getter then picks its base through
 * CachedBase and lets GetFolder join the subfolder and create it. A per-user failure is stored
 * while filling and thrown only when a getter needs the missing base.
 */
#include "Utility/Application/ApplicationDataFolderManager.h"

#include "Utility/Exceptions/TracedException.h"

#include <boost/filesystem/operations.hpp>


namespace Tavrin {
namespace Utility {

// Writes the cache without a lock, so it has to finish before other threads can reach the getters.
void ApplicationDataFolderManager::FillCache()
{
    typedef boost::filesystem::path (ApplicationDataFolderManager::*Base)(bool) const;
    // Must stay in the order of the Kind enumerators, since kind indexes both this table and
    // m_bases.
    const Base bases[KindCount] = {&ApplicationDataFolderManager::ApplicationSupportBase,
                                   &ApplicationDataFolderManager::CachesBase, &ApplicationDataFolderManager::LogsBase,
                                   &ApplicationDataFolderManager::TempBase};
    for (int scope = 0; scope < 2; ++scope)
        for (int kind = 0; kind < KindCount; ++kind)
        {
            try
            {
                m_bases[kind][scope] = (this->*bases[kind])(scope != 0);
            }
            catch (const FilesystemException& e)
            {
                // Only a per-user base can fail (no home folder); the system-wide ones
                // stay usable and the per-user getters say what is missing.
                if (scope != 0)
                    throw;
                // The empty path marks this base as missing for CachedBase; the other kinds are
                // still tried.
                m_bases[kind][scope].clear();
                m_perUserFailure = boost::copy_exception(e);
            }
        }
}

boost::filesystem::path ApplicationDataFolderManager::CachedBase(Kind kind, ApplicationDataFolderFlags flags) const
{
    // Only bit 0 counts here: flags 2 gives scope 0, flags 3 gives scope 1.
    const int scope = (flags & ApplicationDataFolderSystemWide) != 0 ? 1 : 0;
    const boost::filesystem::path& base = m_bases[kind][scope];
    // Tests this base as well as the stored failure: a per-user base that could be computed is
    // still returned when another kind failed.
    if (base.empty() && m_perUserFailure)
        boost::rethrow_exception(m_perUserFailure);
    return base;
}

boost::filesystem::path ApplicationDataFolderManager::GetApplicationSupportFolder(
    const boost::filesystem::path& sub, ApplicationDataFolderFlags flags) const
{
    return GetFolder(CachedBase(ApplicationSupport, flags), sub, (flags & ApplicationDataFolderNoCreate) != 0);
}

boost::filesystem::path ApplicationDataFolderManager::GetLogsFolder(const boost::filesystem::path& sub,
                                                                    ApplicationDataFolderFlags flags) const
{
    return GetFolder(CachedBase(Logs, flags), sub, (flags & ApplicationDataFolderNoCreate) != 0);
}

boost::filesystem::path ApplicationDataFolderManager::GetTempFolder(const boost::filesystem::path& sub,
                                                                    ApplicationDataFolderFlags flags) const
{
    return GetFolder(CachedBase(Temp, flags), sub, (flags & ApplicationDataFolderNoCreate) != 0);
}

boost::filesystem::path ApplicationDataFolderManager::GetFolder(const boost::filesystem::path& base,
                                                                const boost::filesystem::path& sub,
                                                                bool noCreate) const
{
    const boost::filesystem::path result = sub.empty() ? base : base / sub;
    if (noCreate)
        return result;
    boost::system::error_code ec;
    // The returned bool is ignored because it is also false for a folder that already exists; only
    // ec tells a failure.
    boost::filesystem::create_directories(result, ec);
    if (ec)
        ThrowFilesystemException(TAVRIN_SOURCE_LOCATION, ec, result);
    return result;
}

} // namespace Utility
} // namespace Tavrin
