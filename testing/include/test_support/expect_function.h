// GoogleTest's side of LoadedLibrary: a missing entry point fails the test and names itself.
#pragma once

#include <gtest/gtest.h>

#include "test_support/loaded_library.h"

namespace test_support {

template <typename Function>
Function expectFunction(const LoadedLibrary& library, const char* name) {
    const Function function = library.function<Function>(name);
    EXPECT_NE(function, nullptr) << name << ": " << library.error();
    return function;
}

}  // namespace test_support
