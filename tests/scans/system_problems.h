// The system-area scan tests compare the main list with tables through the shared comparison.
#pragma once

#include "support/expect_problems.h"
