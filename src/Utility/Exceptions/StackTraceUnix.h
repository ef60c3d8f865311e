#pragma once

#include "Utility/Exceptions/IStackTrace.h"

#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Utility {

// A stack trace of return addresses as backtrace() takes them. Capturing is cheap
// (no symbol lookup), so every exception can carry one; the frames are turned into
// text by backtrace_symbols only when the text is first asked for.
class StackTraceUnix : public IStackTrace
{
public:
    StackTraceUnix();
    ~StackTraceUnix() override;

    // Appends frames, innermost first.
    void AppendAddresses(void* const* addresses, int count);

    std::size_t GetFrameCount() const { return m_addresses.size(); }

    // One text per frame, exactly as backtrace_symbols writes it ("module(symbol+offset)
    // [address]"), or the bare address where it gives none. Safe to call from
    // several threads at once.
    const std::vector<std::string>& GetFrames() const;

    std::string ToString() const override;

private:
    std::vector<void*> m_addresses;
    mutable std::once_flag m_symbolised;
    mutable std::vector<std::string> m_frames;
};

} // namespace Utility
} // namespace Tavrin
