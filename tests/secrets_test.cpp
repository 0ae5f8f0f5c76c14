#include "kelmacc/base/secrets.h"

#include <gtest/gtest.h>

namespace kelmacc {
namespace {

struct MaskCase {
  const char* text;
  const char* connection_string;
  const char* masked;
};

TEST(MaskPasswords, HidesEveryPasswordAndNothingElse) {
  const MaskCase cases[] = {
      // Written with its key, as in a mistyped option or a quoted string.
      {"unknown argument \"--odbc=Driver=X;PWD=secret123\"", "",
       "unknown argument \"--odbc=Driver=X;PWD=***\""},
      {"Driver=X;pwd=a;UID=u;Password=b c;Port=1", "",
       "Driver=X;pwd=***;UID=u;Password=***;Port=1"},
      {"DSN=x; PassWord = {a;b=c} rest", "", "DSN=x; PassWord = *** rest"},
      {"PWD={a}}b};UID=u", "", "PWD=***;UID=u"},
      {"PWD={unclosed;x", "", "PWD=***"},
      {"PWD=line one\nnext line", "", "PWD=***\nnext line"},
      // Empty values and look-alike keys stay as they are.
      {"PWD=;UID=u", "", "PWD=;UID=u"},
      {"OLDPWD=x;MyPassword=y", "", "OLDPWD=x;MyPassword=y"},
      {"password is needed", "", "password is needed"},
      // A driver's text that quotes the password without its key.
      {"login failed for pos with s3cret", "Driver=FreeTDS;UID=pos;PWD=s3cret",
       "login failed for pos with ***"},
      {"bad {a;b=c} and a;b=c", "Driver=X; password = {a;b=c};UID=u",
       "bad *** and ***"},
      {"nothing secret", "Driver=X;PWD=;UID=u", "nothing secret"},
      {"s3cret twice: s3cret", "PWD=s3cret", "*** twice: ***"},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(MaskPasswords(c.text, c.connection_string), c.masked)
        << c.text << " with " << c.connection_string;
  }
}

}  // namespace
}  // namespace kelmacc
