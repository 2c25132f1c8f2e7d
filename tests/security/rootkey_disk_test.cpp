#include <gtest/gtest.h>
TEST(RootKeyDisk, Placeholder) {}
