// Output files on the real disk (temporary beside the final name, renamed on commit,
// removed otherwise or on a signal), directory creation and its errors, and the memory
// file system that stands in for a failing disk.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Each test works in a new directory of its own, so names() can be compared with the full expected
// listing.
class DiskFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X in place, so the pattern has to be a writable string, and dir_
    // may be taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "quadflow_files_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    disk_ = make_disk_file_system();
  }
  // Runs after a failed assertion too. Files opened in a test body are locals and are gone before
  // the directory is removed.
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The iterator also returns names that begin with a dot, so temporaries are seen here; "." and
  // ".." are left out by the library.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  // A missing file reads as an empty string, so tests that care whether a file exists look at
  // names() as well.
  static std::string contents(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // A failed open is reported here and gives null. ADD_FAILURE does not end the calling test, so
  // callers assert the pointer before they use it.
  std::unique_ptr<OutputFile> open(const std::string& name) {
    auto opened = disk_->open_for_output(path(name), "save_bitmap " + name);
    if (auto* err = std::get_if<Error>(&opened)) {
      ADD_FAILURE() << error_report(*err);
      return nullptr;
    }
    return std::move(std::get<std::unique_ptr<OutputFile>>(opened));
  }

  fs::path dir_;
  std::unique_ptr<FileSystem> disk_;
};

TEST_F(DiskFiles, AFileIsWrittenUnderATemporaryNameAndAppearsOnlyOnCommit) {
  auto file = open("CaseA00.bmp");
  ASSERT_TRUE(file);
  ASSERT_FALSE(file->write("BM"));
  // A Status holds an error when there is one, so ASSERT_FALSE means success. The length 3 is
  // needed because the text starts with a zero byte, where a plain literal would end.
  ASSERT_FALSE(file->write(std::string("\0\1\2", 3)));
  const auto during = names();
  ASSERT_EQ(during.size(), 1u);
  // rfind with position 0 can match at the start only, so this is a prefix test. The rest of the
  // temporary's name is left open.
  EXPECT_EQ(during.begin()->rfind(".CaseA00.bmp.", 0), 0u) << *during.begin();
  ASSERT_FALSE(file->commit());
  EXPECT_EQ(names(), std::set<std::string>{"CaseA00.bmp"});
  EXPECT_EQ(contents(path("CaseA00.bmp")), std::string("BM\0\1\2", 5));
  // Dropping the object after a commit must not remove the file that now has the final name.
  file.reset();
  EXPECT_EQ(names(), std::set<std::string>{"CaseA00.bmp"});
}

TEST_F(DiskFiles, AnUncommittedFileLeavesNothingAndKeepsTheOlderFile) {
  { std::ofstream(path("CaseA00.bmp")) << "older"; }
  auto file = open("CaseA00.bmp");
  ASSERT_TRUE(file);
  ASSERT_FALSE(file->write("partial"));
  file.reset();
  EXPECT_EQ(names(), std::set<std::string>{"CaseA00.bmp"});
  EXPECT_EQ(contents(path("CaseA00.bmp")), "older");
}

// Writing 3 bytes over the old file in place would leave 49997 of its x's behind; a rename swaps
// the whole file.
TEST_F(DiskFiles, ACommitReplacesAnOlderLongerFile) {
  { std::ofstream(path("CaseA00.bmp")) << std::string(50000, 'x'); }
  auto file = open("CaseA00.bmp");
  ASSERT_TRUE(file);
  ASSERT_FALSE(file->write("new"));
  ASSERT_FALSE(file->commit());
  EXPECT_EQ(contents(path("CaseA00.bmp")), "new");
}

// The cleanup function is called directly, with no signal raised. It takes no argument, so it has
// to know the open files without help from the objects that own them.
TEST_F(DiskFiles, TheSignalPathRemovesTheTemporaryOfEveryOpenFile) {
  auto first = open("CaseA00.bmp");
  auto second = open("CaseA00.wav");
  ASSERT_TRUE(first && second);
  ASSERT_FALSE(first->write("a"));
  ASSERT_FALSE(second->write("b"));
  ASSERT_EQ(names().size(), 2u);
  remove_pending_temporaries();
  EXPECT_TRUE(names().empty());
  // The files may still be dropped afterwards, as on the way out.
  first.reset();
  second.reset();
  EXPECT_TRUE(names().empty());
}

TEST_F(DiskFiles, ACommittedFileIsNoLongerAPendingTemporary) {
  auto file = open("CaseA00.bmp");
  ASSERT_TRUE(file);
  ASSERT_FALSE(file->commit());
  remove_pending_temporaries();
  EXPECT_EQ(names(), std::set<std::string>{"CaseA00.bmp"});
}

// Under mask 022 a usual file gets 0666 without the write bits for group and others, which is
// 0644. A temporary left as mkstemp makes it, 0600, would fail here.
TEST_F(DiskFiles, NewFilesGetTheUsualPermissions) {
  // The mask belongs to the whole process. It is put back before the first assertion, so a failure
  // cannot leave it changed for later tests.
  const mode_t old_mask = ::umask(022);
  auto file = open("CaseA00.bmp");
  ::umask(old_mask);
  ASSERT_TRUE(file);
  ASSERT_FALSE(file->commit());
  struct stat st;
  ASSERT_EQ(::stat(path("CaseA00.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The error of a failed call: its number, where, and the system's reason for `err`.
void expect_error(const Status& status, int number, int err, const std::string& where,
                  const std::string& row) {
  // A fatal failure returns from this helper only and protects the dereferences below; the calling
  // test carries on with its next row.
  ASSERT_TRUE(status) << row;
  EXPECT_EQ(status->number, number) << row;
  EXPECT_EQ(status->reason, std::strerror(err)) << row;
  EXPECT_EQ(status->where, where) << row;
}

TEST_F(DiskFiles, OpeningFailsWithTheNumberOfTheSystemError) {
  fs::create_directory(dir_ / "taken.bmp");
  { std::ofstream(path("plain")) << "x"; }
  const std::string long_name(NAME_MAX + 1, 'n');
  // Components of 200 characters stay within NAME_MAX, so it is the length of the whole path that
  // gets refused.
  std::string long_path = dir_.string();
  while (long_path.size() <= PATH_MAX) long_path += "/" + std::string(200, 'p');
  // A directory that is missing or is a file gives 76, a final name that is itself a directory
  // gives 75, and either kind of excess length gives 64.
  const struct {
    const char* row;
    std::string path;
    int number;
    int err;
  } rows[] = {
      {"directory missing", path("missing/CaseA00.bmp"), 76, ENOENT},
      {"directory is a file", path("plain/CaseA00.bmp"), 76, ENOTDIR},
      {"name is a directory", path("taken.bmp"), 75, EISDIR},
      {"name too long", path(long_name), 64, ENAMETOOLONG},
      {"path too long", long_path + "/CaseA00.bmp", 64, ENAMETOOLONG},
  };
  for (const auto& r : rows) {
    auto opened = disk_->open_for_output(r.path, "save_bitmap x");
    const Error* err = std::get_if<Error>(&opened);
    ASSERT_TRUE(err) << r.row;
    expect_error(*err, r.number, r.err, "save_bitmap x", r.row);
  }
  // No failed open left a temporary, and opening did not create the directory "missing".
  EXPECT_EQ(names(), (std::set<std::string>{"plain", "taken.bmp"}));
}

TEST_F(DiskFiles, MakeDirectoriesCreatesEveryMissingLevel) {
  // The later paths run through levels made by the first one, so an existing directory counts as
  // success; doubled slashes, "." and a trailing slash are accepted.
  for (const std::string& p : {path("a/b/c"), path("a/b/c/"), path("a//b/d"), path("a/./b/e")}) {
    EXPECT_FALSE(disk_->make_directories(p, "open_for_output x")) << p;
    EXPECT_TRUE(fs::is_directory(p)) << p;
  }
}

TEST_F(DiskFiles, MakeDirectoriesFailsWithTheNumberOfTheSystemError) {
  { std::ofstream(path("plain")) << "x"; }
  std::string long_path = dir_.string();
  while (long_path.size() <= PATH_MAX) long_path += "/" + std::string(200, 'p');
  // The number does not follow from errno alone: ENOTDIR gives 76 when a parent is a file but 75
  // when the last name is one, with or without a slash after it.
  const struct {
    const char* row;
    std::string path;
    int number;
    int err;
  } rows[] = {
      {"parent is a file", path("plain/out"), 76, ENOTDIR},
      {"the name is a file", path("plain"), 75, ENOTDIR},
      {"the name is a file, with a slash", path("plain/"), 75, ENOTDIR},
      {"under /proc", "/proc/quadflow_no_such/out", 76, ENOENT},
      {"component too long", path(std::string(NAME_MAX + 1, 'c')), 64, ENAMETOOLONG},
      {"path too long", long_path, 64, ENAMETOOLONG},
      {"empty", "", 76, ENOENT},
  };
  for (const auto& r : rows) {
    expect_error(disk_->make_directories(r.path, "open_for_output x"), r.number, r.err,
                 "open_for_output x", r.row);
  }
  // The over-long path also left nothing, so its length is refused before the first of its levels
  // is made.
  EXPECT_EQ(names(), std::set<std::string>{"plain"});
}

// ---- The memory file system ----

std::unique_ptr<OutputFile> open_in(MemoryFileSystem& mem, const std::string& p) {
  // For opens that must succeed: on an error std::get throws. The failure test below calls
  // open_for_output itself.
  auto opened = mem.open_for_output(p, "save_bitmap " + p);
  return std::move(std::get<std::unique_ptr<OutputFile>>(opened));
}

TEST(MemoryFiles, AFullDiskTakesWhatFitsThenFailsAsDiskFull) {
  MemoryFileSystem mem(10);
  auto first = open_in(mem, "a");
  ASSERT_FALSE(first->write("123456"));
  ASSERT_FALSE(first->commit());
  auto second = open_in(mem, "b");
  ASSERT_FALSE(second->write("12"));
  // 6 + 2 of the 10 bytes are taken, so "34" still fits before the write fails. Used bytes
  // therefore stand at 10, and dropping the file returns its 4. The first file no longer counts as
  // open once it is committed, even though its object is still alive.
  expect_error(second->write("3456"), 61, ENOSPC, "save_bitmap b", "second file");
  EXPECT_EQ(mem.used_bytes(), 10);
  EXPECT_EQ(mem.open_count(), 1);
  second.reset();  // discarded: its bytes come back, nothing of it stays
  EXPECT_EQ(mem.used_bytes(), 6);
  EXPECT_EQ(mem.open_count(), 0);
  EXPECT_EQ(mem.files().size(), 1u);
  EXPECT_EQ(mem.files().at("a"), "123456");
}

TEST(MemoryFiles, AReplacedFileGivesItsBytesBack) {
  // Old and new content exist side by side until the commit, so 10 is just enough for 5 + 5. If
  // the replaced bytes were not given back, the second round would end at 10 and the third could
  // not write.
  MemoryFileSystem mem(10);
  for (int round = 0; round < 3; ++round) {
    auto file = open_in(mem, "a");
    ASSERT_FALSE(file->write("12345")) << "round " << round;
    ASSERT_FALSE(file->commit()) << "round " << round;
  }
  EXPECT_EQ(mem.used_bytes(), 5);
}

TEST(MemoryFiles, InjectedOpenAndDirectoryFailures) {
  MemoryFileSystem mem;
  mem.fail_directories_with(EROFS);
  expect_error(mem.make_directories("out", "open_for_output out"), 70, EROFS, "open_for_output out",
               "directories");
  mem.fail_opens_with(EACCES);
  auto opened = mem.open_for_output("out/a", "save_bitmap out/a");
  ASSERT_TRUE(std::holds_alternative<Error>(opened));
  expect_error(std::get<Error>(opened), 70, EACCES, "save_bitmap out/a", "open");
}

}  // namespace
}  // namespace platform
