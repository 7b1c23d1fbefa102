// The text of a system error, also where the C library has none; signals
// held back but while waiting.
#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ktest.h"
#include "ktsys.h"

TEST(KtReasonTest, AKnownErrorIsTheSystemsTextAndAnyOtherIsItsNumber) {
  EXPECT_STREQ("Invalid argument", ktReason(EINVAL));
  EXPECT_STREQ("error 123456", ktReason(123456));
  EXPECT_STREQ("error -3", ktReason(-3));
  EXPECT_STREQ("error 2147483647", ktReason(2147483647));
  EXPECT_STREQ("error -2147483648", ktReason(-2147483647 - 1));
}

// A process that holds SIGTERM back while it works: what it reports on a
// pipe, and how it ended.
TEST(KtTakeOnlyWhileWaitingTest, SigtermWaitsForTheNextWaitOrForTakingItAgain) {
  for (bool byWaiting : {true, false}) {
    SCOPED_TRACE(byWaiting ? "a wait" : "taking signals again");
    int go[2], said[2], never[2];
    ASSERT_EQ(0, pipe(go));
    ASSERT_EQ(0, pipe(said));
    ASSERT_EQ(0, pipe(never));
    pid_t child = fork();
    if (child == 0) {
      ktTakeOnlyWhileWaiting(SIGTERM);
      // A wait that ends at its deadline, with nothing sent yet.
      char rc = static_cast<char>('0' + ktPollUntil(never[0], POLLIN, ktMonotonicMs() + 20));
      char byte;
      if (write(said[1], &rc, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(1);
      if (write(said[1], "h", 1) != 1) _exit(1);  // held while it worked
      if (byWaiting)
        ktPollUntil(never[0], POLLIN, ktMonotonicMs() + static_cast<long long>(kt::test::patience() * 1000));
      else
        ktTakeAnyTime();
      _exit(write(said[1], "s", 1) == 1 ? 0 : 1);  // survived
    }
    ASSERT_GT(child, 0);
    close(said[1]);
    char first = 0;
    ASSERT_EQ(1, read(said[0], &first, 1));
    EXPECT_EQ('0', first);
    kill(child, SIGTERM);
    ASSERT_EQ(1, write(go[1], "g", 1));
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    char rest[4] = "";
    EXPECT_EQ(1, read(said[0], rest, sizeof rest - 1));
    EXPECT_STREQ("h", rest);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    for (int fd : {go[0], go[1], said[0], never[0], never[1]}) close(fd);
  }
}
