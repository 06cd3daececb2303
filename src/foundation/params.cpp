// The setting records.
#include "foundation/params.h"

namespace qor {

constinit BoolParam RANDOM{"RANDOM", true};

}  // namespace qor
