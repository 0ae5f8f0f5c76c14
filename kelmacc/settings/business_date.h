// The business date the host writes under "BusDate" in section "Temp" of the
// settings file, and the forms of date text the library reads.
#ifndef KELMACC_SETTINGS_BUSINESS_DATE_H_
#define KELMACC_SETTINGS_BUSINESS_DATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmacc {

struct BusinessDay {
  int32_t year = 0;
  int16_t month = 0;
  int16_t day = 0;
};

// Reads a business date. Accepted forms, each optionally followed by a time of
// day ("10:30", "10:30:15", "10:30:15.250", with AM/PM or not; after blanks or
// a "T"), which is dropped:
//   2014-03-15   2014/03/15   2014.03.15   2014-3-5   (year first, always)
//   15 March 2014   15-Mar-2014   15 Mar, 2014   (day, month name, year)
//   March 15, 2014   Mar 15 2014                 (month name, day, year)
// Month names are English, full or three letters ("Sept" too), in any case.
// No all-digit form with the day or month first reads, so day and month can
// never swap. Blanks around the text are ignored. Returns nothing for any
// other text and for impossible dates (2014-02-30, month 13).
std::optional<BusinessDay> ParseBusinessDate(std::string_view text);

// "yyyy-mm-dd".
std::string FormatBusinessDate(const BusinessDay& day);

// The business date under "BusDate" in section "Temp" of the settings file,
// read anew on every call. Throws Error 13 "Type mismatch" when the value is
// missing, empty or not a date, and when the file cannot be read (the
// description then names the path and the reason).
BusinessDay ReadBusinessDate();

}  // namespace kelmacc

#endif  // KELMACC_SETTINGS_BUSINESS_DATE_H_
