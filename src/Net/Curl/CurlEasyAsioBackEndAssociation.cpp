#include "Net/Curl/CurlEasyAsioBackEndAssociation.h"

#include "Net/Curl/CurlAsioBackEnd.h"

namespace Tavrin {
namespace Net {
namespace Curl {

CurlEasyAsioBackEndAssociation::CurlEasyAsioBackEndAssociation(const CurlEasyPtr& easy, bool pipelining,
                                                               const TransferHandler& handler)
    : m_easy(easy)
{
    CurlAsioBackEnd::Instance()->AttachEasy(easy, pipelining, handler);
}

CurlEasyAsioBackEndAssociation::~CurlEasyAsioBackEndAssociation()
{
    if (CurlAsioBackEnd* backEnd = CurlAsioBackEnd::Instance())
        backEnd->DetachEasy(m_easy);
}

} // namespace Curl
} // namespace Net
} // namespace Tavrin
