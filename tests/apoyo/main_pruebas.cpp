// The main() of the test programs: libcurl's global set-up runs once, before any test starts
// a thread, as the program's own main() does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "origen/http.hpp"

int main(int argc, char** argv) {
    vk::iniciar_http();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
