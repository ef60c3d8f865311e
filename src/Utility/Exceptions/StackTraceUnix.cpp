/*
 * Stores raw return addresses and turns them into text once, on the first GetFrames() or
 * ToString(). Addresses must be appended before that, because the finished frames are not rebuilt.
 */
#include "Utility/Exceptions/StackTraceUnix.h"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>

namespace Tavrin {
namespace Utility {

StackTraceUnix::StackTraceUnix() = default;

StackTraceUnix::~StackTraceUnix() = default;

void StackTraceUnix::AppendAddresses(void* const* addresses, int count)
{
    if (count > 0)
        m_addresses.insert(m_addresses.end(), addresses, addresses + count);
}

const std::vector<std::string>& StackTraceUnix::GetFrames() const
{
    // Other threads wait here until the frames are complete. Should the lambda throw, m_frames is
    // still untouched and the next call tries again.
    std::call_once(m_symbolised, [this] {
        std::vector<std::string> frames;
        frames.reserve(m_addresses.size());
        char** symbols = m_addresses.empty()
                             ? nullptr
                             : backtrace_symbols(m_addresses.data(), static_cast<int>(m_addresses.size()));
        for (std::size_t i = 0; i < m_addresses.size(); ++i)
        {
            if (symbols != nullptr)
            {
                frames.emplace_back(symbols[i]);
                continue;
            }
            // backtrace_symbols could not allocate its array: keep the addresses.
            char text[2 + 2 * sizeof(void*) + 1];
            std::snprintf(text, sizeof text, "%p", m_addresses[i]);
            frames.emplace_back(text);
        }
        // backtrace_symbols returns one allocated block holding both the pointers and the strings,
        // so a single free releases them; for null it does nothing.
        std::free(symbols);
        m_frames.swap(frames);
    });
    return m_frames;
}

std::string StackTraceUnix::ToString() const
{
    std::string text;
    for (const std::string& frame : GetFrames())
    {
        text += frame;
        text += '\n';
    }
    return text;
}

} // namespace Utility
} // namespace Tavrin
