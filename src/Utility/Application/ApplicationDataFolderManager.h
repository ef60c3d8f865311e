#pragma once

// Where the endpoint keeps its files, for the current user or the whole machine:
//
//   GetLogsFolder("TavrinAgent", 0)   ~/Library/Logs/com.tavrin/TavrinAgent, created
//   GetLogsFolder("TavrinAgent", 1)   /Library/Logs/com.tavrin/TavrinAgent, created
//   GetLogsFolder("TavrinAgent", 2)   the per-user one, nothing on disk touched
//
// System-wide folders lie below $TAVRIN_ROOT when it is set (SystemPath). For root
// the per-user folders are the system-wide ones. Read-only after creation: any
// thread may call the getters.

#include "Utility/Lifetime/Singleton.h"

#include <boost/exception_ptr.hpp>
#include <boost/filesystem/path.hpp>

namespace Tavrin {
namespace Utility {

class ApplicationDataFolderManager;

struct ApplicationDataFolderManagerCreator
{
    static ApplicationDataFolderManager* Create();
};

// Bit 0 set: the system-wide folder, clear: the per-user one. Bit 1 set: do not create it.
typedef int ApplicationDataFolderFlags;
const ApplicationDataFolderFlags ApplicationDataFolderSystemWide = 1;
const ApplicationDataFolderFlags ApplicationDataFolderNoCreate = 2;

class ApplicationDataFolderManager
    : public Singleton<ApplicationDataFolderManager, ApplicationDataFolderManagerCreator,
                       LifetimePolicyAtExit<ApplicationDataFolderManager>>
{
public:
    // Each returns GetFolder with the base of its kind and scope. A per-user folder of
    // a user whose home folder is unknown throws FilesystemException.
    boost::filesystem::path GetApplicationSupportFolder(const boost::filesystem::path& sub,
                                                        ApplicationDataFolderFlags flags) const;
    boost::filesystem::path GetLogsFolder(const boost::filesystem::path& sub, ApplicationDataFolderFlags flags) const;
    boost::filesystem::path GetTempFolder(const boost::filesystem::path& sub, ApplicationDataFolderFlags flags) const;

    // base joined with sub; unless noCreate, made first with every missing parent
    // (FilesystemException with the error and the folder when that fails).
    boost::filesystem::path GetFolder(const boost::filesystem::path& base, const boost::filesystem::path& sub,
                                      bool noCreate) const;

    // Computes the eight bases once (the creator calls it before handing the manager out).
    void FillCache();

protected:
    // Each throws FilesystemException for a per-user base when the home folder is unknown.
    virtual boost::filesystem::path ApplicationSupportBase(bool systemWide) const = 0;
    virtual boost::filesystem::path CachesBase(bool systemWide) const = 0;
    virtual boost::filesystem::path LogsBase(bool systemWide) const = 0;
    virtual boost::filesystem::path TempBase(bool systemWide) const = 0;

private:
    enum Kind
    {
        ApplicationSupport,
        Caches,
        Logs,
        Temp,
        KindCount
    };

    boost::filesystem::path CachedBase(Kind kind, ApplicationDataFolderFlags flags) const;

    // [kind][systemWide]; an empty per-user base means the home folder is unknown,
    // which the failure says.
    boost::filesystem::path m_bases[KindCount][2];
    boost::exception_ptr m_perUserFailure;
};

} // namespace Utility
} // namespace Tavrin
