// Children run to their end: status, both streams, the environment given.
#include "zorv_test/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "zorv_test/scoped_env.hpp"

namespace {

using zorv_test::Environment;
using zorv_test::run;

zorv_test::Finished shell(const std::string& script, const Environment& env = {}) {
  return run({"/bin/sh", "-c", script}, env);
}

TEST(Run, CollectsBothStreamsWhicheverFillsFirst) {
  // More than a pipe holds on standard error before a word on standard
  // output: reading one stream to its end first would wait forever.
  const auto finished = shell("head -c 300000 /dev/zero | tr '\\0' e >&2; echo out; exit 3");
  EXPECT_EQ(finished.status, 3);
  EXPECT_EQ(finished.out, "out\n");
  EXPECT_EQ(finished.err, std::string(300000, 'e'));
}

TEST(Run, StatusOfAnEndBySignalOrOfAProgramNotStarted) {
  EXPECT_EQ(shell("kill -TERM $$").status, 128 + SIGTERM);
  EXPECT_EQ(run({"/nonexistent/program"}).status, -1);
  EXPECT_EQ(run({"no-such-program-on-the-path"}).status, -1);
}

TEST(Run, ChildGetsThisEnvironmentWithTheChanges) {
  const zorv_test::ScopedEnv kept("ZORV_TEST_KEPT", "kept");
  const zorv_test::ScopedEnv dropped("ZORV_TEST_DROP_ME", "dropped");
  const auto env = Environment().unset_prefixed("ZORV_TEST_DROP").set("ZORV_TEST_SET", "a b=c");
  EXPECT_EQ(shell("echo \"$ZORV_TEST_KEPT|${ZORV_TEST_DROP_ME-unset}|$ZORV_TEST_SET\"", env).out, "kept|unset|a b=c\n");
}

TEST(Child, WaitGivesUpAtTheLimitAndTheEndKillsIt) {
  pid_t pid = 0;
  {
    zorv_test::Child child({"/bin/sh", "-c", "exec sleep 30"}, Environment());
    ASSERT_TRUE(child.started());
    pid = child.pid();
    EXPECT_EQ(child.wait_exit(std::chrono::milliseconds(50)), -1);
  }
  EXPECT_EQ(::kill(pid, 0), -1) << "killed and reaped";
}

}  // namespace
