#pragma once

#include "Utility/Buffers/SimpleBuffer.h"

#include <string>

namespace Tavrin {
namespace Testing {

// The logical contents of a buffer as a byte string, for comparisons in tests.
inline std::string BufferBytes(const Utility::SimpleBuffer& buffer)
{
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

} // namespace Testing
} // namespace Tavrin
