/*
 * Maps small files read-only and checks their contents, the state after a move and the errors.
 * Both ways of opening refuse folders and missing files, but open() gives the error as text while
 * map_file() gives an error code.
 */
#include "platform/files/memory_map.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace vantu::platform {
namespace {

namespace fs = std::filesystem;

TEST(ReadOnlyMemoryMap, MapsWholeFilesAndRefusesOthers) {
    // A writable array, because mkdtemp() replaces the X characters in place.
    char pattern[] = "/tmp/vantu-map-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path dir = pattern;
    std::ofstream(dir / "data.bin", std::ios::binary) << "hello";
    std::ofstream(dir / "empty.bin", std::ios::binary);

    auto map = ReadOnlyMemoryMap::open(dir / "data.bin");
    ASSERT_TRUE(map);
    ASSERT_EQ(map->size(), 5u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(map->bytes().data()), 5), "hello");
    ReadOnlyMemoryMap moved = std::move(*map);
    EXPECT_EQ(moved.size(), 5u);
    // The source of a move is left empty, so the mapping has one owner.
    EXPECT_EQ(map->size(), 0u);

    // mmap() refuses a length of zero, so an empty file is a case of its own: a valid map of size
    // 0.
    auto empty = ReadOnlyMemoryMap::open(dir / "empty.bin");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);

    EXPECT_EQ(ReadOnlyMemoryMap::open(dir / "missing.bin").error(), "No such file or directory");
    EXPECT_EQ(ReadOnlyMemoryMap::open(dir).error(), "Is a directory");
    const auto missing = ReadOnlyMemoryMap::map_file(dir / "missing.bin");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().value(), ENOENT);
    EXPECT_EQ(missing.error().message(), "No such file or directory");
    EXPECT_EQ(ReadOnlyMemoryMap::map_file(dir).error().value(), EISDIR);
    EXPECT_EQ(ReadOnlyMemoryMap::open("/dev/zero").error(), "not a regular file");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vantu::platform
