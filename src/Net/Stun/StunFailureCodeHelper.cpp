/*
 * Copies the member names of the failure table into a map once, so that later lookups by code only
 * read.
 */
#include "Net/Stun/StunFailureCodeHelper.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunFailureCodeHelper::StunFailureCodeHelper()
{
    for (const StunFailureCodeRow* row = StunFailureCodeRowsBegin(); row != StunFailureCodeRowsEnd(); ++row)
        m_names[row->code] = row->member;
}

std::string StunFailureCodeHelper::GetName(StunFailureCode code) const
{
    const auto found = m_names.find(code);
    // Value 99 has no row and gives "99".
    return found != m_names.end() ? found->second : std::to_string(static_cast<int>(code));
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
