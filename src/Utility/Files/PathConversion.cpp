#include "Utility/Files/PathConversion.h"

#include <boost/filesystem/detail/utf8_codecvt_facet.hpp>
#include <boost/filesystem/path.hpp>

#include <cstdlib>
#include <locale>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Tavrin {
namespace Utility {

namespace {

void Imbue()
{
    boost::filesystem::path::imbue(
        std::locale(std::locale::classic(), new boost::filesystem::detail::utf8_codecvt_facet));
}

// Sets LC_ALL while it lives and puts the old state back.
class ScopedLcAll
{
public:
    explicit ScopedLcAll(const char* value)
    {
        const char* old = std::getenv("LC_ALL");
        m_hadOld = old != nullptr;
        if (m_hadOld)
            m_old = old;
        ::setenv("LC_ALL", value, 1);
    }
    ~ScopedLcAll()
    {
        if (m_hadOld)
            ::setenv("LC_ALL", m_old.c_str(), 1);
        else
            ::unsetenv("LC_ALL");
    }
    ScopedLcAll(const ScopedLcAll&) = delete;
    ScopedLcAll& operator=(const ScopedLcAll&) = delete;

private:
    bool m_hadOld;
    std::string m_old;
};

} // namespace

void ImbueUtf8PathConversion()
{
    static std::once_flag once;
    std::call_once(once, [] {
        try
        {
            Imbue();
        }
        catch (const std::runtime_error&)
        {
            // imbue() first builds the library's default, the environment's locale,
            // which throws when that names a locale that is not installed. Let the
            // environment name "C" for that one moment (this runs once, as the first
            // logger is made at start-up), then put it back.
            const ScopedLcAll plainLocale("C");
            Imbue();
        }
    });
}

} // namespace Utility
} // namespace Tavrin
