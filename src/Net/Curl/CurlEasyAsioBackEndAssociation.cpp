#include "Net/Curl/CurlEasyAsioBackEndAssociation.h"

#include "Net/Curl/CurlAsioBackEnd.h"

namespace Tavrin {
namespace Net {
namespace Curl {

CurlEasyAsioBackEndAssociation::CurlEasyAsioBackEndAssociation(const CurlEasyPtr& easy, bool pipelining,
                                                               const TransferHandler& handler)
    : m_easy(easy), m_pipelining(pipelining), m_handler(handler), m_started(false)
{
}

CurlEasyAsioBackEndAssociation::~CurlEasyAsioBackEndAssociation()
{
    if (!m_started)
        return;
    if (CurlAsioBackEnd* backEnd = CurlAsioBackEnd::Instance())
        backEnd->DetachEasy(m_easy);
}

void CurlEasyAsioBackEndAssociation::Start()
{
    if (m_started)
        return;
    // Set first: detaching a handle that never got attached (the attach threw) finds
    // nothing and does nothing.
    m_started = true;
    CurlAsioBackEnd::Instance()->AttachEasy(m_easy, m_pipelining, m_handler);
}

} // namespace Curl
} // namespace Net
} // namespace Tavrin
