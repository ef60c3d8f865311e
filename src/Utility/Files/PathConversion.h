#pragma once

namespace Tavrin {
namespace Utility {

// Makes boost.filesystem convert between narrow and wide path text as UTF-8,
// whatever the process locale: without it the conversion follows the environment's
// locale, which fails for a daemon started with no LANG or with a LANG naming a
// locale that is not installed. Idempotent and thread-safe; the Logger calls it when
// it is made, so it is in force before the first line is logged.
void ImbueUtf8PathConversion();

} // namespace Utility
} // namespace Tavrin
