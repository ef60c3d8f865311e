#pragma once

#include "Utility/Application/ApplicationDataFolderManager.h"

#include <string>
#include <sys/types.h>

namespace Tavrin {
namespace Utility {

// The folders of the endpoint's platform layout: <base>/Library/<kind>/com.tavrin with
// <base> the home folder (per-user) or "/" (system-wide, and always for root), and
// /var/tmp/com.tavrin (system-wide) or /var/tmp/com.tavrin.<uid> (per-user) for
// temporary files. The home folder comes from the account database, else $HOME.
class ApplicationDataFolderManagerUnix : public ApplicationDataFolderManager
{
public:
    // For the given effective user id; the process's own at creation by the creator.
    explicit ApplicationDataFolderManagerUnix(uid_t user);

protected:
    boost::filesystem::path ApplicationSupportBase(bool systemWide) const override;
    boost::filesystem::path CachesBase(bool systemWide) const override;
    boost::filesystem::path LogsBase(bool systemWide) const override;
    boost::filesystem::path TempBase(bool systemWide) const override;

private:
    boost::filesystem::path LibraryBase(const char* kind, bool systemWide) const;

    uid_t m_user;
    std::string m_home;
};

} // namespace Utility
} // namespace Tavrin
