/*
 * Runs the shared check of the mixed line-end fixture through the Win32 host file system.
 */
#include <gtest/gtest.h>

#include "system/win32/file_system.h"
#include "tests/input/fixture_on_disk.h"

namespace celljet::input {
namespace {

TEST(LineReaderTest, FixtureFileOnDisk) { testing::ExpectFixtureLinesOnDisk<platform::Win32FileSystem>(); }

}  // namespace
}  // namespace celljet::input
