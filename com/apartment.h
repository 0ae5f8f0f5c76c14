// The deduction state's lifetime in a COM apartment.
//
// The state is the thread's (one apartment per thread in the Apartment model).
// It keeps a counted reference to the host's connection after a call, and
// that reference must go while COM still runs on the thread: a thread_local
// destructor would run after CoUninitialize, too late. So the first call on a
// thread registers an initialize spy, whose PreUninitialize for the
// apartment's last CoUninitialize releases the connection; the spy revokes
// itself once the apartment has ended.
#ifndef KELMACC_COM_APARTMENT_H_
#define KELMACC_COM_APARTMENT_H_

namespace kelmacc::com {

// Registers the calling thread's initialize spy, once per apartment.
void WatchApartment();

// How many threads still have a spy registered. Its code must stay loaded.
long ApartmentsWatched();

}  // namespace kelmacc::com

#endif  // KELMACC_COM_APARTMENT_H_
