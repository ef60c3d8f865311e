#pragma once

#include "Net/Curl/CurlForward.h"
#include "Net/Curl/CurlTransferHandler.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Curl {

// While this object exists its easy handle is attached to the I/O runtime and its
// transfer runs; the handler (which should hold its user weakly) is posted once with
// the transfer's result. Destroying it stops the transfer: from then on libcurl calls
// none of the easy handle's callbacks and the handler is not posted.
class CurlEasyAsioBackEndAssociation : private boost::noncopyable
{
public:
    CurlEasyAsioBackEndAssociation(const CurlEasyPtr& easy, bool pipelining, const TransferHandler& handler);
    ~CurlEasyAsioBackEndAssociation();

    const CurlEasyPtr& GetEasy() const { return m_easy; }

private:
    CurlEasyPtr m_easy;
};

typedef boost::shared_ptr<CurlEasyAsioBackEndAssociation> CurlEasyAsioBackEndAssociationPtr;

} // namespace Curl
} // namespace Net
} // namespace Tavrin
