// A form-model file that reaches up.
#include "dialogs/digit_keys.h"
#include "ui/form.h"
