// A ground-floor file that reaches up: the layer check must name it.
#include <string>

#include "base/error.h"
#include "service/class1.h"
