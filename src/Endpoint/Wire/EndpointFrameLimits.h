#pragma once

#include <cstddef>

namespace Tavrin {
namespace Endpoint {

// The largest edge frame: the size of the frame reader's receive buffer. The writer
// refuses a larger frame rather than send one that no reader of ours could take.
constexpr std::size_t MaxEdgeFrameSize = 65536;

} // namespace Endpoint
} // namespace Tavrin
