// UUIDs as runs, executions and servers are named: version 4, written in lower case.
#include "kernel/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace zelvo::kernel {
namespace {

// Calls make_uuid a hundred times and checks the result through is_uuid and by position.
TEST(uuid_test, made_uuids_have_the_form_version_and_variant_and_differ) {
  std::set<std::string> made;
  for (int i = 0; i < 100; ++i) {
    const std::string uuid = make_uuid();
    EXPECT_TRUE(is_uuid(uuid)) << uuid;
    // After 8 digits, a hyphen, 4 digits and a hyphen, index 14 opens the third group, which holds
    // the version.
    EXPECT_EQ(uuid[14], '4') << uuid;
    // Index 19 opens the fourth group; its two top bits are 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos) << uuid;
    made.insert(uuid);
  }
  // The set drops duplicates, so a repeated result would make it smaller.
  EXPECT_EQ(made.size(), 100u);
}

TEST(uuid_test, only_the_lower_case_8_4_4_4_12_form_is_a_uuid) {
  EXPECT_TRUE(is_uuid("0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0"));
  // Apart from the empty text, each text is one change away from the valid form, such as a digit
  // too few or a g.
  for (const std::string text :
       {"", "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0", "0f1e2d3c4b5a49688776a5b4c3d2e1f0",
        "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f", "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f00",
        "0f1e2d3c_4b5a-4968-8776-a5b4c3d2e1f0", "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1fg"}) {
    EXPECT_FALSE(is_uuid(text)) << text;
  }
}

}  // namespace
}  // namespace zelvo::kernel
