#include "instrument/instrument.hpp"

#include <gtest/gtest.h>
