#pragma once
// Helpers of the matrix, tensor and work-pool tests: the byte-counter fixture
// `ByteBalanced` and `error_of`, shared with the other container tests.

#include "ContainerTesting.h"
