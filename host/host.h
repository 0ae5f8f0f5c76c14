// kelmacc-host: a stand-in for the point-of-sale host, for trying the library
// against a store before rollout. It opens the store database, writes
// "BusDate" into the settings file, calls Class1::ApplyMemberDeduction with
// the connection and the amount due, and prints the outcome.
#ifndef KELMACC_HOST_HOST_H_
#define KELMACC_HOST_HOST_H_

#include <iosfwd>

namespace kelmacc::host {

// Exit codes: 0 done, 1 the call (or what it needs) failed, 2 bad arguments.
int RunHost(int argc, char** argv, std::istream& in, std::ostream& out,
            std::ostream& err);

}  // namespace kelmacc::host

#endif  // KELMACC_HOST_HOST_H_
