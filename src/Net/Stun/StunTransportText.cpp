#include "Net/Stun/StunTransportText.h"

#include <boost/make_shared.hpp>

#include <ostream>
#include <utility>

namespace Tavrin {
namespace Net {
namespace Stun {

StunTransportText::StunTransportText() = default;

StunTransportText::StunTransportText(const std::string& text) : m_text(boost::make_shared<const std::string>(text)) {}

StunTransportText::StunTransportText(std::string&& text)
    : m_text(boost::make_shared<const std::string>(std::move(text)))
{
}

StunTransportText::StunTransportText(const char* text) : m_text(boost::make_shared<const std::string>(text)) {}

const std::string& StunTransportText::Empty()
{
    // Made on first use: ids are built during static initialisation too.
    static const std::string empty;
    return empty;
}

std::ostream& operator<<(std::ostream& out, const StunTransportText& text)
{
    return out << text.str();
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
