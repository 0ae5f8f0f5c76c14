// A ground-floor file that reaches up: the layer check must name it.
#include <string>

#include "kelmacc/base/error.h"
#include "kelmacc/service/class1.h"
