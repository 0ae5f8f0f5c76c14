// A form-model file that reaches up.
#include "kelmacc/dialogs/digit_keys.h"
#include "kelmacc/ui/form.h"
