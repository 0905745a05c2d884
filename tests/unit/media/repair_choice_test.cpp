// The choice between a repair from a long-term reference and a key frame, by what the pictures
// since the last key frame cost.
#include <gtest/gtest.h>

#include <vector>

#include "encode/repair_choice.h"

namespace zarvo {
namespace {

TEST(RepairChoice, RepairsOnlyWhileThePicturesCostLittleNextToTheKeyFrame) {
  struct Case {
    const char* what;
    std::size_t key;
    std::vector<std::size_t> pictures;
    bool repair;
  };
  for (const Case& c : {
           Case{"no key frame yet", 0, {500, 500}, false},
           Case{"a still desktop with typing", 217'000, std::vector<std::size_t>(30, 600), true},
           Case{"the whole screen moving", 222'000, std::vector<std::size_t>(30, 27'000), false},
           // The codec's periodic key frame in between says nothing about the motion.
           Case{"a still desktop past a periodic key frame",
                217'000,
                {600, 600, 600, 230'000, 600, 600},
                true},
           Case{"motion that has just begun",
                217'000,
                {600, 600, 600, 600, 40'000, 60'000, 60'000, 60'000},
                false},
       }) {
    SCOPED_TRACE(c.what);
    RepairChoice choice;
    if (c.key > 0) choice.on_picture(c.key, /*key=*/true);
    for (std::size_t bytes : c.pictures) choice.on_picture(bytes, /*key=*/false);
    EXPECT_EQ(choice.repair_is_cheaper(), c.repair);
  }
}

}  // namespace
}  // namespace zarvo
