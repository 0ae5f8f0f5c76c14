// Passwords kept out of what is printed, shown or logged.
//
// A connection string may hold a password (the value of its "PWD" or
// "Password" key, in any letter case, braced or not: "PWD={a;b}"). Every
// message that may quote a connection string, or a driver's text about it,
// goes through MaskPasswords before anyone sees it.
#ifndef KELMACC_BASE_SECRETS_H_
#define KELMACC_BASE_SECRETS_H_

#include <string>
#include <string_view>

namespace kelmacc {

// `text` with "***" in place of
//  - the value of every "PWD=" or "Password=" written in it (the key in any
//    letter case, blanks around "=" allowed; a braced value up to its closing
//    brace, any other up to a ";", a quote or the end of the line), and
//  - wherever it appears, every password of `connection_string`, for driver
//    messages that quote the password without its key.
std::string MaskPasswords(std::string_view text,
                          std::string_view connection_string = {});

}  // namespace kelmacc

#endif  // KELMACC_BASE_SECRETS_H_
