/*
 * Stores the given protocol and factory as shared pointers, so both live at least as long as this
 * object; neither is checked for null.
 */
#include "Net/Stun/StunPacketRouterDestination.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunPacketRouterDestination::StunPacketRouterDestination(const IStunProtocolPtr& protocol,
                                                         const IStunTransportProtocolFactoryPtr& factory)
    : m_protocol(protocol), m_factory(factory)
{
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
