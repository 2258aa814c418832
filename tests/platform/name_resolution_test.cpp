#include "platform/name_resolution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/ascii.h"
#include "core/error_catalogue.h"
#include "platform/memory_file_system.h"
#include "system/posix/file_system.h"
#include "tests/support/temp_dir.h"

namespace celljet::platform {
namespace {

// The worksheet of a text file named `base` up to its last period.
Resolved ResolveWorksheet(FileSystem& fs, const std::string& typedBase, const std::string& upperBase) {
  return ResolveNewFile(fs, typedBase + ".WK1", upperBase + ".WK1");
}

// The same tree in a real temporary directory and in memory.
const char* const kDirectories[] = {"Data", "lower"};
const char* const kFiles[] = {
    "Data/test.txt", "Data/Mixed.Txt", "Data/Dup.txt",  "Data/dUP.txt",   "Data/UPPER.TXT",
    "Data/both.txt", "Data/BOTH.TXT",  "Data/test.wk1", "Data/sales.WK1", "Data/SALES.wk1",
    "Data/REP.WK1",  "Data/rep.wk1",   "Data/Ledger.wk1", "Data/ledger.WK1", "Data/Odd.Wk1",
    "lower/x.txt",
};

std::string Upper(std::string text) {
  for (char& c : text) c = AsciiUpper(c);
  return text;
}

struct Tree {
  std::unique_ptr<FileSystem> fs;
  std::string prefix;  // where the tree starts, "" or "<dir>/"
};

class NameResolutionTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) {
      temp_ = std::make_unique<testing::TempDir>();
      for (const char* d : kDirectories) std::filesystem::create_directory(temp_->path() / d);
      for (const char* f : kFiles) temp_->Write(f, f);
      tree_ = {std::make_unique<PosixFileSystem>(), temp_->path().string() + "/"};
    } else {
      auto memory = std::make_unique<MemoryFileSystem>();
      for (const char* d : kDirectories) memory->AddDirectory(d);
      for (const char* f : kFiles) memory->AddFile(f, f);
      tree_ = {std::move(memory), ""};
    }
  }

  std::unique_ptr<testing::TempDir> temp_;
  Tree tree_;
};

struct Case {
  const char* typed;
  const char* path;  // expected, relative to the tree
  int16_t error;
};

TEST_P(NameResolutionTest, TextFile) {
  const Case cases[] = {
      {"Data/test.txt", "Data/test.txt", 0},           // as typed
      {"data/test.txt", "Data/test.txt", 0},           // directory by a match without case
      {"Data/upper.txt", "Data/UPPER.TXT", 0},         // upper-cased
      {"Data/mixed.txt", "Data/Mixed.Txt", 0},         // the one match without case
      {"Data/both.txt", "Data/both.txt", 0},           // as typed before upper-cased
      {"Data/Both.txt", "Data/BOTH.TXT", 0},           // upper-cased before a match
      {"LOWER/X.TXT", "lower/x.txt", 0},
      {"data/./test.txt", "Data/./test.txt", 0},       // "." stays
      {"Data/../data/test.txt", "Data/../Data/test.txt", 0},
      {"Data/dup.txt", "Data/dup.txt", err::kFileNotFound},  // two matches
      {"Data/none.txt", "Data/none.txt", err::kFileNotFound},
      {"nodir/test.txt", "nodir/test.txt", err::kPathNotFound},
      {"Data/test.txt/x", "Data/test.txt/x", err::kPathNotFound},  // a file is no directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string typed = tree_.prefix + c.typed;
    const Resolved got = ResolveTextFile(*tree_.fs, typed, Upper(typed));
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.path, tree_.prefix + c.path);
    if (c.error == 0) {
      EXPECT_EQ(tree_.fs->OpenForReading(got.path).error, 0);
    }
  }
}

TEST_P(NameResolutionTest, Worksheet) {
  const Case cases[] = {
      {"Data/test", "Data/test.wk1", 0},      // an existing worksheet, as typed
      {"data/TEST", "Data/test.wk1", 0},      // lower-cased
      {"Data/rep", "Data/REP.WK1", 0},        // the upper-cased spelling first
      {"Data/sales", "Data/SALES.wk1", 0},    // upper-cased with .wk1 before as typed with .WK1
      {"Data/Ledger", "Data/Ledger.wk1", 0},  // as typed before lower-cased, whatever the extension
      {"Data/odd", "Data/ODD.WK1", 0},        // Odd.Wk1 is none of the spellings: created anew
      {"Data/new", "Data/NEW.WK1", 0},        // to be created
      {"Data/mixed", "Data/MIXED.WK1", 0},
      {"nodir/x", "nodir/x.WK1", err::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string typed = tree_.prefix + c.typed;
    const Resolved got = ResolveWorksheet(*tree_.fs, typed, Upper(typed));
    EXPECT_EQ(got.error, c.error);
    EXPECT_EQ(got.path, tree_.prefix + c.path);
  }
}

TEST(NameResolutionPlainTest, BareNamesInTheCurrentDirectory) {
  MemoryFileSystem fs;
  fs.AddFile("Sales.txt", "");
  EXPECT_EQ(ResolveTextFile(fs, "sales.txt", "SALES.TXT").path, "Sales.txt");
  EXPECT_EQ(ResolveWorksheet(fs, "sales", "SALES").path, "SALES.WK1");
  EXPECT_EQ(ResolveTextFile(fs, "", "").path, "");
}

// Records the look-ups of an entry made of it; a listing fails the test.
class WatchedFileSystem : public MemoryFileSystem {
 public:
  bool HasEntry(const std::string& path) override {
    looked.push_back(path);
    return MemoryFileSystem::HasEntry(path);
  }
  std::vector<std::string> List(const std::string& directory) override {
    ADD_FAILURE() << "listed " << directory;
    return MemoryFileSystem::List(directory);
  }
  std::vector<std::string> looked;
};

TEST(NameResolutionPlainTest, AWorksheetIsLookedUpUnderAtMostSixSpellingsWithoutAListing) {
  struct Probe {
    const char* typedBase;
    const char* existing;  // a file already there, or nullptr
    std::vector<std::string> looked;
    const char* path;
  };
  const Probe probes[] = {
      {"Sales", nullptr,
       {"SALES.WK1", "SALES.wk1", "Sales.WK1", "Sales.wk1", "sales.WK1", "sales.wk1"},
       "SALES.WK1"},
      {"SALES", nullptr, {"SALES.WK1", "SALES.wk1", "sales.WK1", "sales.wk1"}, "SALES.WK1"},
      {"sales", nullptr, {"SALES.WK1", "SALES.wk1", "sales.WK1", "sales.wk1"}, "SALES.WK1"},
      {"q3-2024", nullptr, {"Q3-2024.WK1", "Q3-2024.wk1", "q3-2024.WK1", "q3-2024.wk1"}, "Q3-2024.WK1"},
      {"2024", nullptr, {"2024.WK1", "2024.wk1"}, "2024.WK1"},
      {"Sales", "Sales.WK1", {"SALES.WK1", "SALES.wk1", "Sales.WK1"}, "Sales.WK1"},
      {"Sales", "SALES.WK1", {"SALES.WK1"}, "SALES.WK1"},
      // A directory under one of the names is taken too: opening it fails
      // as it always did, rather than a second file being made beside it.
      {"Sales", "sales.wk1/", {"SALES.WK1", "SALES.wk1", "Sales.WK1", "Sales.wk1", "sales.WK1", "sales.wk1"},
       "sales.wk1"},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(std::string(p.typedBase) + " with " + (p.existing ? p.existing : "nothing"));
    WatchedFileSystem fs;
    fs.AddFile("Sales.Wk1", "");  // never one of the spellings
    if (p.existing != nullptr) {
      const std::string existing = p.existing;
      if (existing.back() == '/') {
        fs.AddDirectory(existing.substr(0, existing.size() - 1));
      } else {
        fs.AddFile(existing, "");
      }
    }
    const Resolved got = ResolveWorksheet(fs, p.typedBase, Upper(p.typedBase));
    EXPECT_EQ(got.error, 0);
    EXPECT_EQ(got.path, p.path);
    EXPECT_EQ(fs.looked, p.looked);
  }
}

// A symbolic link under one of the spellings is the worksheet's name even
// when it leads nowhere: opening it creates its target, as for a link under
// the upper-cased name.
TEST(NameResolutionPosixTest, ADanglingLinkUnderASpellingIsReused) {
  testing::TempDir dir;
  std::filesystem::create_symlink("out/june.wk1", dir.path() / "june.wk1");
  PosixFileSystem fs;
  const std::string base = dir.path().string() + "/June";
  const Resolved got = ResolveWorksheet(fs, base, Upper(base));
  EXPECT_EQ(got.error, 0);
  EXPECT_EQ(got.path, dir.path().string() + "/june.wk1");
}

TEST(NameResolutionPlainTest, EqualIgnoringCaseIsAsciiOnly) {
  EXPECT_TRUE(EqualIgnoringCase("abc.WK1", "ABC.wk1"));
  EXPECT_FALSE(EqualIgnoringCase("abc", "abcd"));
  EXPECT_FALSE(EqualIgnoringCase("\xe4", "\xc4"));
  EXPECT_FALSE(EqualIgnoringCase("[", "{"));
}

INSTANTIATE_TEST_SUITE_P(FileSystems, NameResolutionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Posix" : "Memory"; });

}  // namespace
}  // namespace celljet::platform
