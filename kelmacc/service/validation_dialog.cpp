/*
 * Makes a ValidationWindow for callers that know only the ValidationDialog interface.
 */
#include "kelmacc/deduction/validation_dialog.h"

#include "kelmacc/dialogs/validation/validation_window.h"

namespace kelmacc {

std::unique_ptr<ValidationDialog> MakeValidationDialog() {
  return std::make_unique<ValidationWindow>();
}

}  // namespace kelmacc
