// Texts of the instrument's style, chord, track and mode parameters.
#include "instrument/instrument.hpp"

namespace instrument {} // namespace instrument
