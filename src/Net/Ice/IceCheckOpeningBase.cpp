/*
 * Sets up the part shared by checks that must open a connection first: it notes the start time and
 * builds the pair's standard check without starting it.
 */
#include "Net/Ice/IceCheckOpeningBase.h"

#include "IO/RuntimeClock.h"
#include "Net/Ice/IceCheckStandard.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

IceCheckOpeningBase::IceCheckOpeningBase(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair)
    : m_context(context), m_pair(pair), m_startTime(IO::RuntimeClock::now()),
      m_standardCheck(boost::make_shared<IceCheckStandard>(context, pair))
{
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
