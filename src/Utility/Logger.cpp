#include "Utility/Logger.h"

#include "Utility/ConfigurationManager.h"
#include "Utility/ILogProducer.h"
#include "Utility/LocalTimeStamp.h"
#include "Utility/LogProducerFactory.h"
#include "Utility/PathConversion.h"
#include "Utility/StringConversion.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/regex.hpp>
#include <boost/system/error_code.hpp>
#include <boost/tokenizer.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <set>
#include <memory>
#include <vector>

namespace Tavrin {
namespace Utility {

namespace {

const char* const EnabledNamespacesKey = "Tavrin.Library.Diagnostics.EnabledNamespaces";

// A password value after "password" or "pwd" (also inside a longer word): the value
// of word characters, "+", "/" and "-" with up to two "=" of padding. A value in
// quotes after ":" or "=" is masked up to its closing quote, blanks included, so
// that no part of a quoted secret reaches the file.
const char* const MaskingPattern =
    "(?<QUOTEDPREAMBLE>(?:password|pwd)[\"']?\\s*[:=]\\s*(?<QUOTE>[\"']))(?:(?!\\k<QUOTE>).)*"
    "|(?<PREAMBLE>(?:password|pwd)[^\\w+/]+)(?<PASSWORD>[\\w+/-]+={0,2})";

const boost::regex& MaskingExpression()
{
    static const boost::regex expression(MaskingPattern, boost::regex::perl | boost::regex::icase);
    return expression;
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
    MaskingExpression();
}

Logger::~Logger() = default;

bool Logger::IsEnabled(LogLevel level) const
{
    return m_impl->producer->IsEnabled(level);
}

bool Logger::IsEnabled(const std::string& logNamespace, LogLevel level)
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
    std::string::const_iterator copied = text.begin();
    boost::sregex_iterator end;
    for (boost::sregex_iterator it(text.begin(), text.end(), MaskingExpression()); it != end; ++it)
    {
        const boost::smatch& match = *it;
        result.append(copied, match[0].first);
        if (match["QUOTEDPREAMBLE"].matched)
            result.append(match["QUOTEDPREAMBLE"].first, match["QUOTEDPREAMBLE"].second);
        else
            result.append(match["PREAMBLE"].first, match["PREAMBLE"].second);
        result += "XXX";
        copied = match[0].second;
    }
    result.append(copied, text.end());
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
