#pragma once

#include <boost/noncopyable.hpp>

#include <cstdio>

namespace Tavrin {
namespace Utility {

// Owns one open standard-I/O stream and closes it when destroyed.
class StdioFileHandle : private boost::noncopyable
{
public:
    explicit StdioFileHandle(std::FILE* stream) : m_stream(stream) {}
    ~StdioFileHandle();

    std::FILE* Get() const { return m_stream; }

private:
    std::FILE* m_stream;
};

} // namespace Utility
} // namespace Tavrin
