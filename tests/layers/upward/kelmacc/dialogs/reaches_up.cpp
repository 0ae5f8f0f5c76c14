// A window that reaches up to the service above it.
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/service/class1.h"
