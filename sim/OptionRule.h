#pragma once
// One command line option of flash-unit-sim: its name, whether it takes a value and where the
// value goes.

#include "sim/UnitOptions.h"

#include <string>
#include <string_view>

namespace flash::sim {

struct OptionRule {
    enum class Kind {
        Switch, // "--name" alone
        Valued, // "--name value" or "--name=value"
    };
    // Stores the option's value in `options` (a switch sets itself). Returns what is wrong with
    // the value, empty when it is good.
    using Store = std::string (*)(SimOptions& options, std::string_view value);

    std::string_view name;
    Kind kind = Kind::Switch;
    // An option of units that come and go: the arrivals and departures are reported.
    bool fixture = false;
    Store store = nullptr;

    // The option called `name` (without its value); nullptr when there is none.
    static const OptionRule* find(std::string_view name);
};

} // namespace flash::sim
