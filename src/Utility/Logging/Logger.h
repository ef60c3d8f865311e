#pragma once

// The process-wide entry point for log output. Log through LogAt
// ("Utility/Logging/LogAt.h"): Instance() is null once the at-exit teardown has
// destroyed the logger, and LogAt tests that and the level in one step.
//
// Test first, build the text only when the test passes: Log() itself does no level
// test, it formats and forwards every call.

#include "Utility/Logging/LogLevel.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/shared_ptr.hpp>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace boost {
namespace system {
class error_code;
}
} // namespace boost

namespace Tavrin {
namespace Utility {

class ILogProducer;

class Logger : public Singleton<Logger, CreationPolicyNew<Logger>, LifetimePolicyAtExit<Logger>>
{
public:
    // A logger of its own over the given producer (the process-wide one is made with
    // the producer of LogProducerFactory).
    explicit Logger(const boost::shared_ptr<ILogProducer>& producer);
    ~Logger() override;

    // Whether lines of this level are written, whatever their namespace.
    bool IsEnabled(LogLevel level) const;

    // Whether lines of this level in this log namespace are written: the level must
    // pass and the namespace must be enabled (exact, case-sensitive name). The first
    // such test that passes the level loads the namespaces named in the configuration
    // key "Tavrin.Library.Diagnostics.EnabledNamespaces" ("|"-separated). Asking
    // allocates nothing: hot paths ask for every packet.
    bool IsEnabled(std::string_view logNamespace, LogLevel level);

    // Enables a namespace from now on; the set of enabled namespaces only grows.
    void EnableNamespace(const std::string& logNamespace);

    // Prefixes the text with level, local time, UTC offset and thread, masks password
    // values in the text and hands the line to the producer. Thread-safe.
    void Log(LogLevel level, const std::string& text);
    void Log(LogLevel level, const std::wstring& text);

    // The same with the exception's what() text (unmasked) on the following lines.
    void Log(LogLevel level, const std::exception& e, const std::string& text);
    void Log(LogLevel level, const std::exception& e, const std::wstring& text);

    // The same with "\n", the code's message, " (", category name, ":", value and ")".
    void Log(LogLevel level, const boost::system::error_code& ec, const std::string& text);
    void Log(LogLevel level, const boost::system::error_code& ec, const std::wstring& text);

    // The line prefix for a message of this level logged now, for example
    // "[I2024-03-05T14:07:09.004211+01:00 0x7f3a12c4e700] ".
    static std::string FormatPrefix(LogLevel level);

    // The text with every password value replaced by "XXX".
    static std::string MaskPasswords(const std::string& text);

private:
    friend struct CreationPolicyNew<Logger>;
    Logger();

    void Write(LogLevel level, const std::string& maskedTextAndSuffix);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace Utility
} // namespace Tavrin
