/*
 * Texts sit in a map guarded by a mutex: SetMessage fills it as descriptions arrive, and message
 * may read it from another thread. The name is constant after construction, so it is read without
 * the lock.
 */
#include "Endpoint/Wire/ErrorCategoryDynamic.h"

#include "Utility/Threading/ScopedLock.h"

namespace Tavrin {
namespace Net {

// The seeded code 0 counts towards MaxMessages(), which leaves room for 255 others.
ErrorCategoryDynamic::ErrorCategoryDynamic(const std::string& name)
    : m_name(name)
    , m_mutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_messages{{0, "Success"}}
{
}

ErrorCategoryDynamic::~ErrorCategoryDynamic() = default;

const char* ErrorCategoryDynamic::name() const noexcept
{
    return m_name.c_str();
}

std::string ErrorCategoryDynamic::message(int value) const
{
    Threading::ScopedLock lock(m_mutex);
    const std::map<int, std::string>::const_iterator it = m_messages.find(value);
    return it != m_messages.end() ? it->second : "unknown error";
}

boost::system::error_condition ErrorCategoryDynamic::default_error_condition(int value) const noexcept
{
    return boost::system::error_condition(value, *this);
}

void ErrorCategoryDynamic::SetMessage(int code, const std::string& text)
{
    Threading::ScopedLock lock(m_mutex);
    const std::map<int, std::string>::iterator it = m_messages.find(code);
    // Replacement is tried before the size check, so a known code can still change its text when
    // the table is full.
    if (it != m_messages.end())
        it->second = text;
    else if (m_messages.size() < MaxMessages())
        m_messages.emplace(code, text);
}

} // namespace Net
} // namespace Tavrin
