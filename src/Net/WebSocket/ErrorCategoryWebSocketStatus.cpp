/*
 * Ties WebSocket close codes to one shared error category and gives them their texts.
 * MakeErrorCode pairs a number with the singleton, and message later looks that number up in a
 * fixed table.
 */
#include "Net/WebSocket/ErrorCategoryWebSocketStatus.h"

namespace Tavrin {
namespace Net {
namespace {

struct CloseCodeText
{
    int code;
    const char* text;
};

// 1004 and 1012 to 1014 are reserved or unassigned: they have no text.
const CloseCodeText CloseCodeTexts[] = {
    {1000, "Normal close"},
    {1001, "Going away"},
    {1002, "Protocol error"},
    {1003, "Message type unsupported"},
    {1005, "No status code"},
    {1006, "Abnormal close"},
    {1007, "Invalid data"},
    {1008, "Policy violation"},
    {1009, "Message too big"},
    {1010, "Extension not negotiated"},
    {1011, "Internal server error"},
    {1015, "TLS handshake failed"},
};

} // namespace

ErrorCategoryWebSocketStatus::~ErrorCategoryWebSocketStatus() = default;

const char* ErrorCategoryWebSocketStatus::name() const noexcept
{
    return "web_socket_status";
}

std::string ErrorCategoryWebSocketStatus::message(int value) const
{
    // The codes have gaps, so the row is searched for, not indexed: 1004 matches none and gets the
    // fallback text.
    for (const CloseCodeText& row : CloseCodeTexts)
    {
        if (row.code == value)
            return row.text;
    }
    return "unknown error";
}

boost::system::error_condition ErrorCategoryWebSocketStatus::default_error_condition(int value) const noexcept
{
    return boost::system::error_condition(value, *this);
}

boost::system::error_code ErrorCategoryWebSocketStatus::MakeErrorCode(int code)
{
    // Boost compares such categories by address, so codes must share the one instance to compare
    // equal. The number is not checked against the table.
    return boost::system::error_code(code, *Instance());
}

} // namespace Net
} // namespace Tavrin
