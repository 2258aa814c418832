/*
 * Runs the shared check of the mixed line-end fixture through the POSIX host file system.
 */
#include <gtest/gtest.h>

#include "system/posix/file_system.h"
#include "tests/input/fixture_on_disk.h"

namespace celljet::input {
namespace {

TEST(LineReaderTest, FixtureFileOnDisk) { testing::ExpectFixtureLinesOnDisk<platform::PosixFileSystem>(); }

}  // namespace
}  // namespace celljet::input
