/*
 * Turns peer-to-peer termination reasons into Boost error codes whose text and generic condition
 * come from one table of rows. MakeTerminationReasonErrorCode stores the reason's number beside
 * the category's single instance. The category looks that number up again whenever a code is asked
 * for its text or condition, so making a code checks nothing.
 */
#include "Endpoint/PeerToPeer/ErrorCategoryPeerToPeerTerminationReason.h"

#include "Endpoint/Wire/ErrorCategoryRow.h"

#include <cerrno>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

namespace {

// "Our of order request" is the text peers have always logged; it stays as it is.
const ErrorCategoryRow kRows[] = {
    {0, 0, "Success"},
    {1, ECANCELED, "Canceled"},
    {2, ECONNABORTED, "Connectivity error"},
    {3, EPROTO, "Our of order request"},
    {4, ENOTSUP, "Unsupported application"},
    {5, ENOTSUP, "Unsupported content"},
    {6, ENOTSUP, "Unsupported application format"},
    {7, ENOTSUP, "Unsupported transport method"},
    {8, ECONNREFUSED, "Peer offline"},
    {9, ECONNRESET, "Canceled by peer"},
    {10, ECONNABORTED, "Signaling error"},
    {11, ECONNABORTED, "Aborted"},
    {12, ECONNRESET, "Reset by peer"},
    {13, ECONNREFUSED, "Rejected"},
    {14, ECONNREFUSED, "Rejected by peer"},
};

} // namespace

ErrorCategoryPeerToPeerTerminationReason::~ErrorCategoryPeerToPeerTerminationReason() = default;

const char* ErrorCategoryPeerToPeerTerminationReason::name() const noexcept
{
    return "peer_to_peer_termination_reason";
}

std::string ErrorCategoryPeerToPeerTerminationReason::message(int value) const
{
    // A number without a row, such as 15, finds no row and takes the fallback text.
    const ErrorCategoryRow* row = FindErrorCategoryRow(kRows, value);
    return row != nullptr ? row->text : "unknown error";
}

// Reasons share conditions: 4 to 7 all give ENOTSUP, so only the code's own value tells them
// apart.
boost::system::error_condition ErrorCategoryPeerToPeerTerminationReason::default_error_condition(int value) const noexcept
{
    const ErrorCategoryRow* row = FindErrorCategoryRow(kRows, value);
    return boost::system::error_condition(row != nullptr ? row->condition : ECANCELED,
                                          boost::system::generic_category());
}

// The cast keeps the enumerator's number, so the numbers in kRows must stay in step with the
// enumeration.
boost::system::error_code MakeTerminationReasonErrorCode(PeerToPeerTerminationReason reason)
{
    return boost::system::error_code(static_cast<int>(reason), *ErrorCategoryPeerToPeerTerminationReason::Instance());
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
