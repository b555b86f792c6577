// Readable names for the rows of a parameterised test, so that GoogleTest's and CTest's lists
// name each row by what it checks ("SampledArchetype.FirstMatchingRowDecides/python_script")
// instead of a byte dump of its value.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tembrix::testing {

// A GoogleTest name made of a description: letters and digits kept, every other run of
// characters one "_", a leading minus sign spelled "minus"; never empty.
std::string case_name(std::string_view description);

// The name generator for tables whose rows carry their description in `what`.
struct NameFromWhat {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return case_name(info.param.what);
    }
};

}  // namespace tembrix::testing
