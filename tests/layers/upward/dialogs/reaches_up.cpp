// A window that reaches up to the service above it.
#include "deduction/deduction_state.h"
#include "service/class1.h"
