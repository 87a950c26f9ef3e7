#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
    // On POSIX the ANSI code page is the locale's character set, taken from
    // the environment as Wine takes its code page from it.
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
