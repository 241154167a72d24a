// Builders of the instrument's records in their default state.
#include "instrument/instrument.hpp"

namespace instrument {} // namespace instrument
