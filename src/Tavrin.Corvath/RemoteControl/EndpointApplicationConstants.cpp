/*
 * Holds the one definition of each text the header declares extern; the strings are built during
 * static initialisation, so a static initialiser in another file must not rely on them.
 */
#include "Tavrin.Corvath/RemoteControl/EndpointApplicationConstants.h"

namespace Tavrin {
namespace EndpointApplication {

const std::string RestContentType = "application/json";

// Each prefix ends in a slash, so the next path segment is appended without one.
const std::string RestValidatePrefix = "/qolmpres/api/session/validate/";
const std::string RestNotifyPolicyPrefix = "/qolmpres/api/session/notifypolicy/";
const std::string RestAddLogEntryPrefix = "/qolmpres/api/session/addlogentry/";
const std::string RestLaunchPrefix = "/qolmpres/api/session/launch/";

const std::string PermissionDialogTitle = "Tavrin Remote Control";

const std::string SessionRejectedTopic = "SessionRejected";
const std::string SessionRejectedUser = "User";
const std::string SessionRejectedPolicy = "Policy";
const std::string SessionRejectedTimeout = "Timeout";
const std::string SessionRejectedError = "Error";

} // namespace EndpointApplication
} // namespace Tavrin
