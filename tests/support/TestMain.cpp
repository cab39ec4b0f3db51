// The main() of every test program that does not bring its own. It lives in
// the static support library, so a program that defines main() itself (the
// Qt tests, which need a QApplication first) simply does not pull it in.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
