// The retry delays the device's location feeds wait between attempts.
#include <gtest/gtest.h>

#include <vector>

#include "base/Backoff.h"

using namespace murro;
using std::chrono::milliseconds;
using std::chrono::seconds;

// 1 doubles to 2, 4, 8, 16 and 32; the next doubling, 64, is held at the longest, 60, from then
// on.
TEST(BackoffTest, DoublesFromTheFirstDelayToTheLongestAndStaysThere) {
  Backoff backoff(seconds(1), seconds(60));
  std::vector<long> waited;
  for (int i = 0; i < 9; ++i) waited.push_back(static_cast<long>(backoff.next() / seconds(1)));
  EXPECT_EQ(waited, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
}

// reset() takes effect on the next call: the first delay comes again and the doubling restarts
// from it.
TEST(BackoffTest, AResetStartsOverOnlyFromTheNextDelay) {
  Backoff backoff(milliseconds(250), milliseconds(1000));
  EXPECT_EQ(backoff.next(), milliseconds(250));
  EXPECT_EQ(backoff.next(), milliseconds(500));
  backoff.reset();
  EXPECT_EQ(backoff.next(), milliseconds(250));
  EXPECT_EQ(backoff.next(), milliseconds(500));
  EXPECT_EQ(backoff.next(), milliseconds(1000));
  EXPECT_EQ(backoff.next(), milliseconds(1000));
}

// The third delay, 12, would pass 10 and is cut to 10 exactly; when the first delay equals the
// longest, every delay stays at that value.
TEST(BackoffTest, ALongestThatIsNoDoublingOfTheFirstIsReachedExactly) {
  Backoff backoff(seconds(3), seconds(10));
  EXPECT_EQ(backoff.next(), seconds(3));
  EXPECT_EQ(backoff.next(), seconds(6));
  EXPECT_EQ(backoff.next(), seconds(10));
  Backoff same(seconds(5), seconds(5));
  EXPECT_EQ(same.next(), seconds(5));
  EXPECT_EQ(same.next(), seconds(5));
}
