/*
 * Turns a message class into log text through a map that the constructor fills from a static
 * table, with the number as fallback.
 */
#include "Net/Stun/StunMessageClassHelper.h"

namespace Tavrin {
namespace Net {
namespace Stun {
namespace {

const struct
{
    StunMessageClass value;
    const char* name;
} Names[] = {
    {StunMessageClass::Request, "Request"},
    {StunMessageClass::Indication, "Indication"},
    {StunMessageClass::SuccessResponse, "SuccessResponse"},
    {StunMessageClass::ErrorResponse, "ErrorResponse"},
};

} // namespace

StunMessageClassHelper::StunMessageClassHelper()
{
    for (const auto& row : Names)
        m_names[row.value] = row.name;
}

std::string StunMessageClassHelper::GetName(StunMessageClass messageClass) const
{
    // Looked up with find because operator[] would insert an entry for an unknown value; 7, for
    // example, gives "7".
    const auto found = m_names.find(messageClass);
    return found != m_names.end() ? found->second : std::to_string(static_cast<int>(messageClass));
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
