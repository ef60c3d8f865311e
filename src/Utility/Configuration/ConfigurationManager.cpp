/*
 * Stores configuration values as wide text in a map guarded by one mutex. Setters turn their
 * argument into text and end in one of the two string overloads that write the map. Typed getters
 * fetch the text through TryGet and convert it after the lock is released, so a failed conversion
 * never throws with the mutex held.
 */
#include "Utility/Configuration/ConfigurationManager.h"

#include "Utility/Threading/Mutex.h"
#include "Utility/Text/StringConversion.h"
#include "Utility/Threading/ScopedLock.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/exception_ptr.hpp>
#include <boost/lexical_cast.hpp>

#include <map>

namespace Tavrin {
namespace Utility {

// Lives behind a pointer, so const methods can still lock the mutex: the constness of the manager
// does not reach through m_impl.
struct ConfigurationManager::Impl
{
    Threading::Mutex mutex;
    std::map<std::string, std::wstring> values;
};

ConfigurationManager::ConfigurationManager() : m_impl(new Impl) {}

// Defaulted here, where Impl is complete; unique_ptr could not delete it from the header.
ConfigurationManager::~ConfigurationManager() = default;

bool ConfigurationManager::TryGet(const std::string& key, std::string& value) const
{
    Threading::ScopedLock lock(m_impl->mutex);
    const auto found = m_impl->values.find(key);
    if (found == m_impl->values.end())
        return false;
    // Converted while the lock is held, because found refers into the map; the out-parameter is
    // assigned only once the conversion has succeeded.
    value = WideToMultiByte(found->second);
    return true;
}

bool ConfigurationManager::TryGet(const std::string& key, std::wstring& value) const
{
    Threading::ScopedLock lock(m_impl->mutex);
    const auto found = m_impl->values.find(key);
    if (found == m_impl->values.end())
        return false;
    value = found->second;
    return true;
}

void ConfigurationManager::Set(const std::string& key, const std::string& value)
{
    Threading::ScopedLock lock(m_impl->mutex);
    m_impl->values[key] = MultiByteToWide(value);
}

void ConfigurationManager::Set(const std::string& key, const char* value)
{
    // Without this overload a string literal would select the template, which is instantiated for
    // bool and numbers only. The pointer must not be null.
    Set(key, std::string(value));
}

void ConfigurationManager::Set(const std::string& key, const std::wstring& value)
{
    Threading::ScopedLock lock(m_impl->mutex);
    m_impl->values[key] = value;
}

void ConfigurationManager::Set(const std::string& key, const wchar_t* value)
{
    Set(key, std::wstring(value));
}

template <typename T>
void ConfigurationManager::Set(const std::string& key, const T& value)
{
    // The wstring result selects the non-template wide overload, which takes the lock and stores.
    // 1500 is kept as "1500", true as "1".
    Set(key, boost::lexical_cast<std::wstring>(value));
}

template <typename T>
T ConfigurationManager::InternalGet(const std::string& key, const T& defaultValue) const
{
    std::wstring text;
    // Only an absent key yields the default. A key holding empty text is present, so reading it as
    // a number throws.
    if (!TryGet(key, text))
        return defaultValue;
    try
    {
        return boost::lexical_cast<T>(text);
    }
    catch (const boost::bad_lexical_cast&)
    {
        // current_exception works only inside the handler; it captures the conversion failure so
        // that it travels nested in the new exception.
        throw ConfigurationErrorsException(TAVRIN_SOURCE_LOCATION, boost::current_exception());
    }
}

// Strings bypass lexical_cast and come back whole, blanks included.
template <>
std::string ConfigurationManager::InternalGet<std::string>(const std::string& key,
                                                           const std::string& defaultValue) const
{
    std::string value;
    return TryGet(key, value) ? value : defaultValue;
}

template <>
std::wstring ConfigurationManager::InternalGet<std::wstring>(const std::string& key,
                                                             const std::wstring& defaultValue) const
{
    std::wstring value;
    return TryGet(key, value) ? value : defaultValue;
}

// The words are tested first because lexical_cast<bool> does not accept them: "TRUE" matches
// without regard to case, while "yes" reaches the cast and throws.
bool ConfigurationManager::InternalGet(const std::string& key, bool defaultValue) const
{
    std::string text;
    if (!TryGet(key, text))
        return defaultValue;
    if (text == "0" || boost::algorithm::iequals(text, "false"))
        return false;
    if (text == "1" || boost::algorithm::iequals(text, "true"))
        return true;
    try
    {
        return boost::lexical_cast<bool>(text);
    }
    catch (const boost::bad_lexical_cast&)
    {
        throw ConfigurationErrorsException(TAVRIN_SOURCE_LOCATION, boost::current_exception());
    }
}

template <>
bool ConfigurationManager::InternalGet<bool>(const std::string& key, const bool& defaultValue) const
{
    // Called without template arguments, the name resolves to the plain bool overload, since a
    // non-template wins a tie. Writing InternalGet<bool> here would call this function again.
    return InternalGet(key, static_cast<bool>(defaultValue));
}

// Without this overload a literal default would convert from pointer to bool and pick the bool
// getter. The default must not be null.
std::string ConfigurationManager::InternalGet(const std::string& key, const char* defaultValue) const
{
    return InternalGet<std::string>(key, std::string(defaultValue));
}

std::wstring ConfigurationManager::InternalGet(const std::string& key, const wchar_t* defaultValue) const
{
    return InternalGet<std::wstring>(key, std::wstring(defaultValue));
}

// The template bodies are in this source file, so other files can link only against the types
// instantiated here. A new type needs its own line, for reading and for Set alike.
template int ConfigurationManager::InternalGet<int>(const std::string&, const int&) const;
template unsigned int ConfigurationManager::InternalGet<unsigned int>(const std::string&, const unsigned int&) const;
template long ConfigurationManager::InternalGet<long>(const std::string&, const long&) const;
template unsigned long ConfigurationManager::InternalGet<unsigned long>(const std::string&, const unsigned long&) const;
template unsigned long long ConfigurationManager::InternalGet<unsigned long long>(const std::string&,
                                                                                  const unsigned long long&) const;
template double ConfigurationManager::InternalGet<double>(const std::string&, const double&) const;

// bool is listed here but not above, where its explicit specialisation already provides the
// definition.
template void ConfigurationManager::Set<bool>(const std::string&, const bool&);
template void ConfigurationManager::Set<int>(const std::string&, const int&);
template void ConfigurationManager::Set<unsigned int>(const std::string&, const unsigned int&);
template void ConfigurationManager::Set<long>(const std::string&, const long&);
template void ConfigurationManager::Set<unsigned long>(const std::string&, const unsigned long&);
template void ConfigurationManager::Set<unsigned long long>(const std::string&, const unsigned long long&);
template void ConfigurationManager::Set<double>(const std::string&, const double&);

} // namespace Utility
} // namespace Tavrin
