// Test entry: starts the thread table before any engine code, as the programs do.
#include <gtest/gtest.h>

#include "runtime/ThreadContext.h"

int main(int argc, char** argv) {
    ThreadTable::start();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
