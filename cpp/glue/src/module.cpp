// Placeholder translation unit so the glue library always has a source; the
// module-definition helpers are header-only.
#include "tw/module.hpp"
