// The service's function, calling down to the ground floor as it may.
namespace kelmacc {
long WholeCents(long cents);
}  // namespace kelmacc

namespace kelmacc::service {

long ChargeAllowance(long cents) { return WholeCents(cents) * 2; }

}  // namespace kelmacc::service
