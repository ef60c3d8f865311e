#pragma once

// The process-wide store of configuration values: exact, case-sensitive dotted keys
// mapped to text. Every reader converts at the point of use with a default of its
// own, so a malformed value surfaces where it is read:
//
//   int timeout = ConfigurationManager::Instance()->InternalGet<int>("Tavrin.Library.Net.Stun.UdpTimeout", 500);
//   bool verbose = ConfigurationManager::Instance()->InternalGet("Tavrin.Application.VerboseLogging", false);
//
// Thread-safe; keys are never removed.

#include "Utility/Lifetime/Singleton.h"

#include <memory>
#include <string>

namespace Tavrin {
namespace Utility {

class ConfigurationManager
    : public Singleton<ConfigurationManager, CreationPolicyNew<ConfigurationManager>,
                       LifetimePolicyAtExit<ConfigurationManager>>
{
public:
    ~ConfigurationManager() override;

    // True and the value (as UTF-8) when the key is present; false and the
    // out-parameter untouched otherwise.
    bool TryGet(const std::string& key, std::string& value) const;
    bool TryGet(const std::string& key, std::wstring& value) const;

    // Inserts the key or replaces its value. The narrow forms take UTF-8 and throw
    // StringConversionException for text that is not.
    void Set(const std::string& key, const std::string& value);
    void Set(const std::string& key, const char* value);
    void Set(const std::string& key, const std::wstring& value);
    void Set(const std::string& key, const wchar_t* value);

    // Stores the value's boost::lexical_cast text (a bool as "1" or "0").
    template <typename T>
    void Set(const std::string& key, const T& value);

    // The default for an absent key, else the value converted by boost::lexical_cast
    // (the whole text must convert: no blanks, no suffix; "+7" is 7; for unsigned
    // types "-1" wraps). Text that does not convert throws ConfigurationErrorsException
    // with the conversion failure nested. Defined for int, unsigned int, long,
    // unsigned long, unsigned long long, double, std::string and std::wstring.
    template <typename T>
    T InternalGet(const std::string& key, const T& defaultValue) const;

    // "0"/"false" and "1"/"true" in any letter case, else boost::lexical_cast<bool>.
    bool InternalGet(const std::string& key, bool defaultValue) const;

    std::string InternalGet(const std::string& key, const char* defaultValue) const;
    std::wstring InternalGet(const std::string& key, const wchar_t* defaultValue) const;

private:
    friend struct CreationPolicyNew<ConfigurationManager>;
    ConfigurationManager();

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

template <>
bool ConfigurationManager::InternalGet<bool>(const std::string& key, const bool& defaultValue) const;
template <>
std::string ConfigurationManager::InternalGet<std::string>(const std::string& key,
                                                           const std::string& defaultValue) const;
template <>
std::wstring ConfigurationManager::InternalGet<std::wstring>(const std::string& key,
                                                             const std::wstring& defaultValue) const;

} // namespace Utility
} // namespace Tavrin
