#pragma once

#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// Stores what arrives for one stream and keeps its selective acknowledgements. Used
// on the stream's actor queue only.
class ITcpDataReceiver : private boost::noncopyable
{
public:
    virtual ~ITcpDataReceiver() = default;

    // length bytes at payload.data + offset, numbered [sequenceNumber,
    // sequenceNumber + length); fin says the last of them is the FIN's placeholder.
    // The caller hands over only what lies inside [next expected, advertised right
    // edge), as segment processing cuts it.
    void OnData(std::uint64_t sequenceNumber, const Utility::ConstBufferDescriptor& payload, std::size_t offset,
                std::size_t length, bool fin)
    {
        OnDataImpl(sequenceNumber, payload, offset, length, fin);
    }

private:
    virtual void OnDataImpl(std::uint64_t sequenceNumber, const Utility::ConstBufferDescriptor& payload,
                            std::size_t offset, std::size_t length, bool fin) = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
