#pragma once

#include "Net/Curl/CurlForward.h"
#include "Net/Curl/CurlTransferHandler.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Curl {

// From Start on, while this object exists, its easy handle is attached to the I/O
// runtime and its transfer runs; the handler (which should hold its user weakly) is
// posted once with the transfer's result. The transfer may complete, and the handler
// run on another I/O thread, before Start has returned: whoever keeps the association
// stores it first. Destroying it stops the transfer: from then on libcurl calls none
// of the easy handle's callbacks and the handler is not posted.
class CurlEasyAsioBackEndAssociation : private boost::noncopyable
{
public:
    CurlEasyAsioBackEndAssociation(const CurlEasyPtr& easy, bool pipelining, const TransferHandler& handler);
    ~CurlEasyAsioBackEndAssociation();

    // Starts the transfer, once.
    void Start();

    const CurlEasyPtr& GetEasy() const { return m_easy; }

private:
    CurlEasyPtr m_easy;
    bool m_pipelining;
    TransferHandler m_handler;
    bool m_started;
};

typedef boost::shared_ptr<CurlEasyAsioBackEndAssociation> CurlEasyAsioBackEndAssociationPtr;

} // namespace Curl
} // namespace Net
} // namespace Tavrin
