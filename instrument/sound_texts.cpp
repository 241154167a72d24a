// Texts of the instrument's sound, effect and controller parameters.
#include "instrument/instrument.hpp"

namespace instrument {} // namespace instrument
