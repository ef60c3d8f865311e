#pragma once

// The fixed texts of the remote-control parts of the endpoint application: the REST
// session API's content type and path prefixes, the title of the user prompt, and
// the edge request that tells an offering peer its session was refused.

#include <string>

namespace Tavrin {
namespace EndpointApplication {

// Every REST reply must carry this media type.
extern const std::string RestContentType;

extern const std::string RestValidatePrefix;
extern const std::string RestNotifyPolicyPrefix;
extern const std::string RestAddLogEntryPrefix;
// Defined beside the others; nothing in this system sends it.
extern const std::string RestLaunchPrefix;

extern const std::string PermissionDialogTitle;

extern const std::string SessionRejectedTopic;
extern const std::string SessionRejectedUser;
extern const std::string SessionRejectedPolicy;
extern const std::string SessionRejectedTimeout;
extern const std::string SessionRejectedError;

} // namespace EndpointApplication
} // namespace Tavrin
