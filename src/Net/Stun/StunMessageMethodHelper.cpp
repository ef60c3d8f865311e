/*
 * Turns a message method into log text: the constructor loads a static table into a map, and both
 * lookups go through the same search with a decimal fallback.
 */
#include "Net/Stun/StunMessageMethodHelper.h"

namespace Tavrin {
namespace Net {
namespace Stun {
namespace {

// A method added to the enum needs a row here too, or its number is logged instead of its name.
const struct
{
    StunMessageMethod value;
    const char* name;
} Names[] = {
    {StunMessageMethod::Reserved, "Reserved"},
    {StunMessageMethod::Binding, "Binding"},
    {StunMessageMethod::SharedSecret, "SharedSecret"},
    {StunMessageMethod::Allocate, "Allocate"},
    {StunMessageMethod::Refresh, "Refresh"},
    {StunMessageMethod::Send, "Send"},
    {StunMessageMethod::Data, "Data"},
    {StunMessageMethod::CreatePermission, "CreatePermission"},
    {StunMessageMethod::ChannelBind, "ChannelBind"},
    {StunMessageMethod::Connect, "Connect"},
    {StunMessageMethod::ConnectionBind, "ConnectionBind"},
    {StunMessageMethod::ConnectionAttempt, "ConnectionAttempt"},
};

} // namespace

StunMessageMethodHelper::StunMessageMethodHelper()
{
    for (const auto& row : Names)
        m_names[row.value] = row.name;
}

std::string StunMessageMethodHelper::GetNameOrNumber(StunMessageMethod method) const
{
    // 0x00C gives "ConnectionAttempt", while 0x005, which has no row, gives "5".
    const auto found = m_names.find(method);
    return found != m_names.end() ? found->second : std::to_string(static_cast<int>(method));
}

// Same result as GetNameOrNumber, so a method without a name yields digits here as well, not an
// empty string.
std::string StunMessageMethodHelper::GetName(StunMessageMethod method) const
{
    return GetNameOrNumber(method);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
