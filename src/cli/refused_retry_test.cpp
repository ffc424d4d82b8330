#include "cli/refused_retry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/folder.h"
#include "support/hang_guard.h"

namespace dotward::cli {
namespace {

TEST(RefusedRetry, TakesWholeSecondsFromOneToAnHourElseTheDefault) {
  struct Case {
    const char* value;
    unsigned seconds;
    bool said;
  } cases[] = {
      {nullptr, 30, false},      {"1", 1, false},   {"3600", 3600, false},
      {"05", 5, false},          {"0", 30, true},   {"3601", 30, true},
      {"-5", 30, true},          {"abc", 30, true}, {"", 30, true},
      {"inf", 30, true},         {"1.5", 30, true}, {" 5", 30, true},
      {"99999999999", 30, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    std::string notice;
    EXPECT_EQ(refusedRetrySeconds(c.value, notice), c.seconds);
    EXPECT_EQ(!notice.empty(), c.said) << notice;
  }
  std::string notice;
  refusedRetrySeconds("5\nx", notice);
  EXPECT_EQ(notice,
            "DOTWARD_REFUSED_RETRY=\"5\\x0Ax\" is not a whole number of seconds from 1 to 3600: "
            "30 s it is");
}

// The start step on a folder of its own, with a check that refuses until `mended`.
struct Step {
  test::Folder folder;
  bool mended = false;
  int checks = 0;
  std::vector<unsigned> waits;
  std::vector<bool> cutShort;  // what the wait's question said at its end
  std::vector<std::string> said;
  const char* retry = nullptr;
  std::function<void()> duringWait;
  std::function<void()> duringCheck;
  int run() {
    StartStep step;
    step.check = [this] {
      ++checks;
      if (duringCheck) duringCheck();
      WiringCheck check;
      if (!mended) {
        check.problem = "speaker: silent";
        check.fix = "name one";
      }
      return check;
    };
    step.wait = [this](unsigned seconds, const std::function<bool()>& unchanged) {
      waits.push_back(seconds);
      if (duringWait) duringWait();
      cutShort.push_back(!unchanged());
    };
    step.watched = {folder.file("DOTWARD.CFG"), folder.file("DOTWARD.DEV")};
    step.say = [this](const std::string& line) { said.push_back(line); };
    step.mark = folder.file(".refused");
    step.retry = retry;
    return runStartStep(step);
  }
};

const std::vector<std::string> refusal = {"speaker: silent", "fix: name one"};

TEST(RefusedRetry, TheFirstRefusalFailsAtOnceTheNextWaitsAPassClearsTheMark) {
  Step step;
  EXPECT_EQ(step.run(), 1);
  EXPECT_TRUE(step.waits.empty());
  std::vector<std::string> first = refusal;
  first.push_back(
      "refused: tried again every 30 s until the set-up is mended (DOTWARD_REFUSED_RETRY)");
  EXPECT_EQ(step.said, first);
  struct stat st {};
  ASSERT_EQ(lstat(step.folder.file(".refused").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);

  // Refused again: the wait, the check once more, the refusal said once.
  step.said.clear();
  step.checks = 0;
  EXPECT_EQ(step.run(), 1);
  EXPECT_EQ(step.waits, std::vector<unsigned>{30});
  EXPECT_EQ(step.checks, 2);
  EXPECT_EQ(step.said, refusal);

  EXPECT_EQ(step.cutShort, std::vector<bool>{false});

  // Mended during the wait: the map's change ends the wait, the same try passes, and the
  // mark is gone.
  step.duringWait = [&step] {
    step.folder.write("DOTWARD.DEV", "[speaker]\noutput = silent\n");
    step.mended = true;
  };
  step.said.clear();
  EXPECT_EQ(step.run(), 0);
  EXPECT_TRUE(step.said.empty());
  EXPECT_EQ(step.cutShort, (std::vector<bool>{false, true}));
  EXPECT_EQ(step.folder.names(), std::vector<std::string>{"DOTWARD.DEV"});
  // Passing, the next try neither waits nor marks.
  step.waits.clear();
  EXPECT_EQ(step.run(), 0);
  EXPECT_TRUE(step.waits.empty());
}

// A mend made while the try's own check runs (after it read the files) ends the wait too.
TEST(RefusedRetry, AMendDuringTheCheckEndsTheWait) {
  Step step;
  step.run();
  bool checking = false;
  step.duringCheck = [&] {
    if (!checking) step.folder.write("DOTWARD.CFG", "mended");
    checking = true;
  };
  step.run();
  EXPECT_EQ(step.cutShort, std::vector<bool>{true});
}

TEST(RefusedRetry, ABadRetryValueIsSaidOnceAndTheDefaultKept) {
  Step step;
  step.retry = "inf";
  step.run();
  ASSERT_EQ(step.said.size(), 4U);
  EXPECT_EQ(step.said[2],
            "DOTWARD_REFUSED_RETRY=\"inf\" is not a whole number of seconds from 1 to 3600: 30 s "
            "it is");
  step.said.clear();
  step.run();
  EXPECT_EQ(step.said, refusal);
  EXPECT_EQ(step.waits, std::vector<unsigned>{30});
  step.retry = "2";
  step.run();
  EXPECT_EQ(step.waits, (std::vector<unsigned>{30, 2}));
}

// Whatever stands under the mark's name is looked at, never opened or followed: a link to
// the settings keeps their bytes, a FIFO blocks nothing, a folder does not stop a start.
TEST(RefusedRetry, AStrayMarkOfAnyKindNeverBlocksFollowsOrTruncates) {
  test::HangGuard guard;
  enum Kind { link, dangling, folder, fifo, file };
  for (Kind kind : {link, dangling, folder, fifo, file}) {
    for (bool passes : {true, false}) {
      SCOPED_TRACE(std::to_string(kind) + (passes ? " passing" : " refused"));
      Step step;
      step.mended = passes;
      const std::string mark = step.folder.file(".refused");
      step.folder.write("DOTWARD.CFG", "\" TEST\",0,800,13,5,764,1,2,1,5\r\n");
      switch (kind) {
        case link:
          ASSERT_EQ(symlink("DOTWARD.CFG", mark.c_str()), 0);
          break;
        case dangling:
          ASSERT_EQ(symlink("nowhere/made", mark.c_str()), 0);
          break;
        case folder:
          ASSERT_EQ(mkdir(mark.c_str(), 0700), 0);
          break;
        case fifo:
          ASSERT_EQ(mkfifo(mark.c_str(), 0600), 0);
          break;
        case file:
          step.folder.write(".refused", "");
          break;
      }
      EXPECT_EQ(step.run(), passes ? 0 : 1);
      EXPECT_EQ(step.folder.read("DOTWARD.CFG"), "\" TEST\",0,800,13,5,764,1,2,1,5\r\n");
      // Refused, it counts as refused before: the slow retry holds.
      EXPECT_EQ(step.waits, passes ? std::vector<unsigned>{} : std::vector<unsigned>{30});
      if (!passes) {
        EXPECT_EQ(step.said, refusal);
      }
      struct stat st {};
      const bool left = lstat(mark.c_str(), &st) == 0;
      // A pass takes the name away (a link itself, not what it names); a folder stays.
      EXPECT_EQ(left, !passes || kind == folder);
      EXPECT_FALSE(step.folder.names().empty());
      EXPECT_EQ(access(step.folder.file("nowhere").c_str(), F_OK), -1);
    }
  }
}

}  // namespace
}  // namespace dotward::cli
