/*
 * Translates between boost error codes and the category name, code and description that travel in
 * an edge error. Outgoing, a code of a known category keeps its name and number, and others are
 * reduced to their default condition, with generic ones renumbered through a fixed table.
 * Incoming, the name picks a known category, the generic one, or a category made at run time under
 * that name. The number of run-time categories is bounded, and they are never freed, since error
 * codes refer to their category by pointer.
 */
#include "Endpoint/Wire/EndpointErrorTranslator.h"

#include "Endpoint/Wire/ErrorCategoryDynamic.h"
#include "Endpoint/Wire/ErrorCategoryEdgeError.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/system/error_code.hpp>

#include <iterator>
#include <memory>
#include <vector>

namespace Tavrin {
namespace Endpoint {

namespace {

namespace errc = boost::system::errc;

// Indexed by GenericError.Code: the condition each code spells, by name, so that the
// local errno numbers never decide a wire number.
const int kGenericTable[] = {
    errc::success,
    errc::address_family_not_supported,
    errc::address_in_use,
    errc::address_not_available,
    errc::already_connected,
    errc::argument_list_too_long,
    errc::argument_out_of_domain,
    errc::bad_address,
    errc::bad_file_descriptor,
    errc::bad_message,
    errc::broken_pipe,
    errc::connection_aborted,
    errc::connection_already_in_progress,
    errc::connection_refused,
    errc::connection_reset,
    errc::cross_device_link,
    errc::destination_address_required,
    errc::device_or_resource_busy,
    errc::directory_not_empty,
    errc::executable_format_error,
    errc::file_exists,
    errc::file_too_large,
    errc::filename_too_long,
    errc::function_not_supported,
    errc::host_unreachable,
    errc::identifier_removed,
    errc::illegal_byte_sequence,
    errc::inappropriate_io_control_operation,
    errc::interrupted,
    errc::invalid_argument,
    errc::invalid_seek,
    errc::io_error,
    errc::is_a_directory,
    errc::message_size,
    errc::network_down,
    errc::network_reset,
    errc::network_unreachable,
    errc::no_buffer_space,
    errc::no_child_process,
    errc::no_link,
    errc::no_lock_available,
    errc::no_message_available,
    errc::no_message,
    errc::no_protocol_option,
    errc::no_space_on_device,
    errc::no_stream_resources,
    errc::no_such_device_or_address,
    errc::no_such_device,
    errc::no_such_file_or_directory,
    errc::no_such_process,
    errc::not_a_directory,
    errc::not_a_socket,
    errc::not_a_stream,
    errc::not_connected,
    errc::not_enough_memory,
    errc::not_supported,
    errc::operation_canceled,
    errc::operation_in_progress,
    errc::operation_not_permitted,
    errc::operation_not_supported,
    errc::operation_would_block,
    errc::owner_dead,
    errc::permission_denied,
    errc::protocol_error,
    errc::protocol_not_supported,
    errc::read_only_file_system,
    errc::resource_deadlock_would_occur,
    errc::resource_unavailable_try_again,
    errc::result_out_of_range,
    errc::state_not_recoverable,
    errc::stream_timeout,
    errc::text_file_busy,
    errc::timed_out,
    errc::too_many_files_open_in_system,
    errc::too_many_files_open,
    errc::too_many_links,
    errc::too_many_symbolic_link_levels,
    errc::value_too_large,
    errc::wrong_protocol_type,
};

// A dropped or added entry would shift every later code on the wire. This catches a wrong count,
// but not a wrong order.
static_assert(std::size(kGenericTable) == 79, "GenericError.Code has 79 values");

// Runtime categories live until the process ends, also past the translator's own
// destruction at exit: error codes made from them may sit in objects destroyed later.
// A static pointer keeps them reachable.
Net::ErrorCategoryDynamic* KeepForProcess(Net::ErrorCategoryDynamic* category)
{
    // The list has no lock of its own; FindOrCreateDynamic calls this while it holds m_mutex.
    static std::vector<std::unique_ptr<Net::ErrorCategoryDynamic>>* kept =
        new std::vector<std::unique_ptr<Net::ErrorCategoryDynamic>>;
    kept->emplace_back(category);
    return category;
}

} // namespace

// The fallback is made up front and kept outside m_dynamic, so it does not count towards the limit
// there.
EndpointErrorTranslator::EndpointErrorTranslator()
    : m_mutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_fallback(KeepForProcess(new Net::ErrorCategoryDynamic(FallbackCategoryName())))
{
    // Registered under the name it reports itself, which is the name FromErrorCode looks up and
    // sends.
    const boost::system::error_category& edge = *ErrorCategoryEdgeError::Instance();
    m_known.emplace(edge.name(), &edge);
}

EndpointErrorTranslator::~EndpointErrorTranslator() = default;

// Returns the first index whose condition has this errno, or -1. ECONNREFUSED gives 13. Where two
// conditions share a number, as operation_would_block (60) and resource_unavailable_try_again (67)
// do on Linux, the lower code is the one sent.
int EndpointErrorTranslator::GenericCodeFromErrno(int value)
{
    for (std::size_t code = 0; code < std::size(kGenericTable); ++code)
        if (kGenericTable[code] == value)
            return static_cast<int>(code);
    return -1;
}

int EndpointErrorTranslator::ErrnoFromGenericCode(int code)
{
    // The sign is tested before the cast, which would turn a negative code into a huge index.
    if (code < 0 || static_cast<std::size_t>(code) >= std::size(kGenericTable))
        return -1;
    return kGenericTable[code];
}

void EndpointErrorTranslator::FromErrorCode(const boost::system::error_code& error, std::string& category, int& code,
                                            std::string& description) const
{
    // Taken from the original error, so the specific text survives even when the code is reduced
    // to a condition below.
    description = error.message();
    if (m_known.count(error.category().name()) != 0)
    {
        category = error.category().name();
        code = error.value();
        return;
    }
    // An EndpointErrorCode::ResultTimeout, for example, has the condition ETIMEDOUT and goes out
    // as "generic" with code 72, its own text beside it.
    const boost::system::error_condition condition = error.default_error_condition();
    if (condition.category() == boost::system::generic_category())
    {
        const int generic = GenericCodeFromErrno(condition.value());
        // Not "> 0", because 0 is a valid result: the code for success.
        if (generic >= 0)
        {
            category = "generic";
            code = generic;
        }
        else
        {
            // The table has no code for this errno. Sent as "generic", the bare number could be
            // read as a table index and turn into another error.
            category = RawErrnoCategoryName();
            code = condition.value();
        }
        return;
    }
    // A category that maps to no generic condition normally yields itself here, so its own name
    // and number go out.
    category = condition.category().name();
    code = condition.value();
}

boost::system::error_code EndpointErrorTranslator::ToErrorCode(const std::string& category, int code,
                                                               const std::string& description)
{
    // Read without the mutex, so m_known must stay unchanged once the constructor has filled it.
    const std::map<std::string, const boost::system::error_category*>::const_iterator known = m_known.find(category);
    if (known != m_known.end())
        return boost::system::error_code(code, *known->second);
    if (category == "generic")
    {
        const int value = ErrnoFromGenericCode(code);
        // A code beyond the table, such as 79, is kept as the value instead of being lost; 13
        // becomes the local ECONNREFUSED.
        return boost::system::error_code(value >= 0 ? value : code, boost::system::generic_category());
    }
    Net::ErrorCategoryDynamic& dynamic = FindOrCreateDynamic(category);
    // A run-time category has no texts of its own, so the received description is stored with it
    // under this code.
    dynamic.SetMessage(code, description);
    return boost::system::error_code(code, dynamic);
}

Net::ErrorCategoryDynamic& EndpointErrorTranslator::FindOrCreateDynamic(const std::string& name)
{
    // Held over both the search and the insertion, so that two threads with the same new name
    // cannot each create a category for it.
    Threading::ScopedLock lock(m_mutex);
    const std::map<std::string, Net::ErrorCategoryDynamic*>::const_iterator it = m_dynamic.find(name);
    if (it != m_dynamic.end())
        return *it->second;
    // Names come from received errors and categories are never freed, so the limit bounds the
    // memory they can take. Names already in the map are found above and keep their category when
    // it is full; new ones then share the fallback and lose their own name. The fallback's name is
    // caught here too, so that no second category bears it.
    if (m_dynamic.size() >= MaxDynamicCategories() || name == FallbackCategoryName())
        return *m_fallback;
    Net::ErrorCategoryDynamic* created = KeepForProcess(new Net::ErrorCategoryDynamic(name));
    m_dynamic.emplace(name, created);
    return *created;
}

} // namespace Endpoint
} // namespace Tavrin
