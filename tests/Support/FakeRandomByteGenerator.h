#pragma once

#include "Utility/Random/IRandomByteGenerator.h"

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Testing {

// Gives the bytes 0x00, 0x01, 0x02 ... in order (wrapping after 0xFF) and records the
// size of every request, so that tests know exactly what was drawn.
class FakeRandomByteGenerator : public Utility::IRandomByteGenerator
{
public:
    void Generate(void* buffer, std::size_t size) override
    {
        requests.push_back(size);
        std::uint8_t* bytes = static_cast<std::uint8_t*>(buffer);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = next++;
    }

    std::vector<std::size_t> requests;
    std::uint8_t next = 0;
};

} // namespace Testing
} // namespace Tavrin
