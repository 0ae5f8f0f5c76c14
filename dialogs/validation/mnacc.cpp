#include "service/error.h"
#include "service/validation_dialog.h"

namespace kelmacc {

std::unique_ptr<ValidationDialog> MakeValidationDialog() {
  throw Error(kToolkitError, "The validation window is not available");
}

}  // namespace kelmacc
