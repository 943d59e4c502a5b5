// The stand-in server itself: a port that is taken is refused, never shared.
#include <gtest/gtest.h>

#include "tests/models/stand_in.h"

using namespace vardel;
using namespace vardel::testing;

TEST(StandIn, RefusesAPortThatIsTaken) {
  StandInServer first;
  try {
    StandInServer second({}, first.port());
    ADD_FAILURE() << "a second server listens on port " << second.port();
  } catch (const std::runtime_error& e) {
    std::string why = e.what();
    EXPECT_NE(why.find("(exit status 1)"), std::string::npos) << why;
    EXPECT_NE(why.find(fmt::format(
                  "vardel-server: cannot listen on 127.0.0.1:{}: the port is already in use",
                  first.port())),
              std::string::npos)
        << why;
  }
  // The first one still answers every request.
  EXPECT_TRUE(first.requests().is_array());
}
