// A ground-floor file that calls the service above it. It declares the
// service's function itself instead of including its header, which the
// include check would report: the link check must still name the call.
namespace kelmacc::service {
long ChargeAllowance(long cents);
}  // namespace kelmacc::service

namespace kelmacc {

long WholeCents(long cents) { return cents < 0 ? 0 : cents; }

long ChargeFromBelow(long cents) {
  return service::ChargeAllowance(WholeCents(cents));
}

}  // namespace kelmacc
