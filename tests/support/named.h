#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace pelko::test {

/// The start of a row of a table of cases, which gtest then knows by its name: `by_name` names
/// each test after its row, and a failure prints the row as its name rather than as its bytes.
///
///     struct Road : test::Named {
///         std::function<void(Fixture&)> go;
///     };
///     // Roads/Fixture.Test/AgentIsKilled, where GetParam() = AgentIsKilled
///     INSTANTIATE_TEST_SUITE_P(Roads, Fixture,
///                              testing::Values(Road{"AgentIsKilled", [](Fixture&) {}}),
///                              test::by_name);
struct Named {
    /// Not explicit, so that a row of the table begins with its name as it stands.
    constexpr Named(const char* name) : name(name) {}

    std::string_view name;

    friend std::ostream& operator<<(std::ostream& out, const Named& row) { return out << row.name; }
};

/// Names each test of a table of `Named` rows after its row.
inline constexpr auto by_name = [](const auto& info) { return std::string(info.param.name); };

}  // namespace pelko::test
