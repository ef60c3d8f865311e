#pragma once

namespace Tavrin {
namespace Database {

// How many rows a command must have changed for ISqlCommand::Execute to accept it.
enum class ExpectedRowCount
{
    Any = 0,        // n >= 0
    ExactlyOne = 1, // n == 1
    AtMostOne = 2,  // n < 2 compared as unsigned, so a negative n is refused too
    AtLeastOne = 3, // n > 0
};

} // namespace Database
} // namespace Tavrin
