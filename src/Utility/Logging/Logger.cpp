#include "Utility/Logging/Logger.h"

#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/ILogProducer.h"
#include "Utility/Logging/LocalTimeStamp.h"
#include "Utility/Logging/LogProducerFactory.h"
#include "Utility/Files/PathConversion.h"
#include "Utility/Text/StringConversion.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/system/error_code.hpp>
#include <boost/tokenizer.hpp>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <vector>

namespace Tavrin {
namespace Utility {

namespace {

const char* const EnabledNamespacesKey = "Tavrin.Library.Diagnostics.EnabledNamespaces";

// Password masking, by hand rather than with a regular expression (the same
// matches, without the matcher's memory pool on every line). In Perl terms, with
// case-insensitive letters, every leftmost match of
//
//   (?<Q>(?:password|pwd)["']?\s*[:=]\s*["'])[^<that quote>]*              quoted value
//   |(?<P>(?:password|pwd)[^\w+/]+)[\w+/-]+={0,2}                          plain value
//
// is replaced by the text of Q or P and "XXX". So "password" or "pwd" (also inside a
// longer word) and the characters up to the value stay; a quoted value goes whole, up
// to its closing quote; a plain value (word characters, "+", "/", "-" and up to two
// "=") goes whole.

bool IsWordCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsValueCharacter(char c)
{
    return IsWordCharacter(c) || c == '+' || c == '/' || c == '-';
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsQuote(char c)
{
    return c == '"' || c == '\'';
}

// The length of "password" or "pwd" at position i, in any letter case; 0 for neither.
std::size_t KeywordAt(const std::string& text, std::size_t i)
{
    for (const char* keyword : {"password", "pwd"})
    {
        std::size_t n = 0;
        while (keyword[n] != '\0' && i + n < text.size() &&
               (text[i + n] | 0x20) == keyword[n] && std::isalpha(static_cast<unsigned char>(text[i + n])))
            ++n;
        if (keyword[n] == '\0')
            return n;
    }
    return 0;
}

struct MaskMatch
{
    std::size_t keep;  // end of the text that stays (keyword and separators)
    std::size_t end;   // end of the value that becomes "XXX"
};

// The quoted form at i, just after the keyword.
bool MatchQuoted(const std::string& text, std::size_t i, MaskMatch& match)
{
    const std::size_t n = text.size();
    if (i < n && IsQuote(text[i]))
        ++i;
    while (i < n && IsSpace(text[i]))
        ++i;
    if (i >= n || (text[i] != ':' && text[i] != '='))
        return false;
    ++i;
    while (i < n && IsSpace(text[i]))
        ++i;
    if (i >= n || !IsQuote(text[i]))
        return false;
    const char quote = text[i++];
    match.keep = i;
    while (i < n && text[i] != quote)
        ++i;
    match.end = i;
    return true;
}

// The plain form at i, after a keyword, following the expression's backtracking: the
// separators run greedily, and when they reach the end of the text the value can
// only be a "-" given back from them.
bool MatchPlain(const std::string& text, std::size_t i, MaskMatch& match)
{
    const std::size_t n = text.size();
    const std::size_t runStart = i;
    while (i < n && !IsWordCharacter(text[i]) && text[i] != '+' && text[i] != '/')
        ++i;
    if (i == runStart)
        return false;
    std::size_t valueStart = i;
    if (i == n)
    {
        valueStart = text.find_last_of('-', n - 1);
        if (valueStart == std::string::npos || valueStart <= runStart)
            return false;
    }
    std::size_t end = valueStart;
    while (end < n && IsValueCharacter(text[end]))
        ++end;
    for (int padding = 0; padding < 2 && end < n && text[end] == '='; ++padding)
        ++end;
    match.keep = valueStart;
    match.end = end;
    return true;
}

char LevelLetter(LogLevel level)
{
    switch (level)
    {
    case LogLevel::Fatal:
        return 'F';
    case LogLevel::Error:
        return 'E';
    case LogLevel::Info:
        return 'I';
    case LogLevel::Debug:
        return 'D';
    }
    return '?';
}

// The thread handle as the platform prints a pointer ("0x" and lower-case digits
// without leading zeros), right-aligned in at least four characters.
void AppendThreadHandle(std::string& out)
{
    std::uintptr_t value = static_cast<std::uintptr_t>(::pthread_self());
    char digits[2 * sizeof(value)];
    int n = 0;
    do
    {
        digits[n++] = "0123456789abcdef"[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (int width = n + 2; width < 4; ++width)
        out.push_back(' ');
    out += "0x";
    while (n > 0)
        out.push_back(digits[--n]);
}

std::string DescribeErrorCode(const boost::system::error_code& ec)
{
    return "\n" + ec.message() + " (" + ec.category().name() + ":" + std::to_string(ec.value()) + ")";
}

} // namespace

struct Logger::Impl
{
    typedef std::set<std::string, std::less<>> NamespaceSet;

    explicit Impl(const boost::shared_ptr<ILogProducer>& producer) : producer(producer)
    {
        versions.emplace_back(new NamespaceSet());
        enabledNamespaces.store(versions.back().get(), std::memory_order_release);
    }

    // Publishes a new version of the set with the names added. Readers never wait:
    // each version stays alive until the logger goes, and names are added only a
    // few times, during start-up.
    void Enable(const std::vector<std::string>& names)
    {
        std::lock_guard<std::mutex> lock(writeMutex);
        std::unique_ptr<NamespaceSet> next(new NamespaceSet(*enabledNamespaces.load(std::memory_order_relaxed)));
        next->insert(names.begin(), names.end());
        enabledNamespaces.store(next.get(), std::memory_order_release);
        versions.push_back(std::move(next));
    }

    void LoadEnabledNamespaces()
    {
        const std::string configured =
            ConfigurationManager::Instance()->InternalGet<std::string>(EnabledNamespacesKey, std::string());
        typedef boost::tokenizer<boost::char_separator<char>> Tokenizer;
        const boost::char_separator<char> separator("|");
        std::vector<std::string> names;
        for (const std::string& piece : Tokenizer(configured, separator))
        {
            std::string name = boost::algorithm::trim_copy(piece);
            if (!name.empty())
                names.push_back(std::move(name));
        }
        Enable(names);
    }

    boost::shared_ptr<ILogProducer> producer;

    std::atomic<const NamespaceSet*> enabledNamespaces{nullptr};
    std::vector<std::unique_ptr<const NamespaceSet>> versions;
    std::mutex writeMutex;

    // The configured namespaces are loaded once, at the first namespaced test that
    // passes the level; a load that throws is tried again at the next test.
    std::atomic<bool> namespacesLoaded{false};
    std::mutex loadMutex;
};

Logger::Logger() : Logger(LogProducerFactory::Instance()->CreateProducer()) {}

Logger::Logger(const boost::shared_ptr<ILogProducer>& producer) : m_impl(new Impl(producer))
{
    ImbueUtf8PathConversion();
}

Logger::~Logger() = default;

bool Logger::IsEnabled(LogLevel level) const
{
    return m_impl->producer->IsEnabled(level);
}

bool Logger::IsEnabled(std::string_view logNamespace, LogLevel level)
{
    if (!m_impl->producer->IsEnabled(level))
        return false;
    if (!m_impl->namespacesLoaded.load(std::memory_order_acquire))
    {
        std::lock_guard<std::mutex> lock(m_impl->loadMutex);
        if (!m_impl->namespacesLoaded.load(std::memory_order_relaxed))
        {
            m_impl->LoadEnabledNamespaces();
            m_impl->namespacesLoaded.store(true, std::memory_order_release);
        }
    }
    const Impl::NamespaceSet& enabled = *m_impl->enabledNamespaces.load(std::memory_order_acquire);
    return enabled.find(logNamespace) != enabled.end();
}

void Logger::EnableNamespace(const std::string& logNamespace)
{
    m_impl->Enable({logNamespace});
}

std::string Logger::FormatPrefix(LogLevel level)
{
    const LocalTimeStamp now = LocalTimeStamp::Now();
    std::string prefix;
    prefix.reserve(64);
    prefix.push_back('[');
    prefix.push_back(LevelLetter(level));
    now.AppendDateTime(prefix, true);
    now.AppendUtcOffset(prefix);
    prefix.push_back(' ');
    AppendThreadHandle(prefix);
    prefix += "] ";
    return prefix;
}

std::string Logger::MaskPasswords(const std::string& text)
{
    std::string result;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size();)
    {
        const std::size_t keyword = KeywordAt(text, i);
        MaskMatch match;
        if (keyword == 0 || !(MatchQuoted(text, i + keyword, match) || MatchPlain(text, i + keyword, match)))
        {
            ++i;
            continue;
        }
        result.append(text, copied, match.keep - copied);
        result += "XXX";
        copied = i = match.end;
    }
    if (copied == 0)
        return text;
    result.append(text, copied, std::string::npos);
    return result;
}

void Logger::Write(LogLevel level, const std::string& maskedTextAndSuffix)
{
    m_impl->producer->Log(level, FormatPrefix(level) + maskedTextAndSuffix);
}

void Logger::Log(LogLevel level, const std::string& text)
{
    Write(level, MaskPasswords(text));
}

void Logger::Log(LogLevel level, const std::wstring& text)
{
    Write(level, MaskPasswords(WideToMultiByte(text)));
}

void Logger::Log(LogLevel level, const std::exception& e, const std::string& text)
{
    Write(level, MaskPasswords(text) + "\n" + e.what());
}

void Logger::Log(LogLevel level, const std::exception& e, const std::wstring& text)
{
    Write(level, MaskPasswords(WideToMultiByte(text)) + "\n" + e.what());
}

void Logger::Log(LogLevel level, const boost::system::error_code& ec, const std::string& text)
{
    Write(level, MaskPasswords(text) + DescribeErrorCode(ec));
}

void Logger::Log(LogLevel level, const boost::system::error_code& ec, const std::wstring& text)
{
    Write(level, MaskPasswords(WideToMultiByte(text)) + DescribeErrorCode(ec));
}

} // namespace Utility
} // namespace Tavrin
