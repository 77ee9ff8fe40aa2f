// The run driver on an in-memory machine, with shortened integrations: flows that settle
// or blow up still give their 24 pictures; a failing disk gives the error report and
// keeps the pictures written before; a break ends the run with 128 + its signal.
#include "run/run_driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/program_break.h"
#include "platform/speaker.h"
#include "run/file_names.h"

namespace run {
namespace {

// Here 2000 of the 6000 steps are the survey, which keeps each run short enough to repeat for
// every row of a table.
constexpr StepCounts short_run{2000, 6000};

// Makes no sound and only counts the calls. Its state is plain integers, so the fixture can copy
// the whole object before the machine destroys it.
class CountingSpeaker final : public platform::Speaker {
 public:
  void queue_tone(const platform::Tone&) override { ++tones; }
  void stop() override { ++stops; }
  // Returns at once, so no test spends real time waiting for ticks.
  void wait_ticks(int) override {}
  void drain() override { ++drains; }
  int tones = 0, stops = 0, drains = 0;
};

// A keyboard with no key ever pressed; the `break_at`-th poll or wait requests a break by
// signal `signal_number` (0: never), as a signal arriving at that moment would.
class QuietKeyboard final : public platform::Keyboard {
 public:
  // A `break_at` of 0 never fires because the count is already 1 at the first comparison.
  QuietKeyboard(int break_at, int signal_number) : break_at_(break_at), signal_(signal_number) {}
  std::string poll_key() override {
    tick();
    return {};
  }
  void wait_for_key(int) override { tick(); }
  bool at_end() override { return false; }

 private:
  // Polls and waits share one count. The test is for equality, so the break is requested once and
  // later calls pass quietly.
  void tick() {
    if (++calls_ == break_at_) platform::request_break(signal_);
  }
  int break_at_, signal_, calls_ = 0;
};

// The disk of a test: the memory file system, which may request a break when the
// picture of a given path is opened.
class BreakingFiles final : public platform::FileSystem {
 public:
  BreakingFiles(platform::MemoryFileSystem& inner, std::string break_path, int signal_number)
      : inner_(inner), break_path_(std::move(break_path)), signal_(signal_number) {}
  std::variant<std::unique_ptr<platform::OutputFile>, platform::Error> open_for_output(
      const std::string& path, const std::string& where) override {
    // The break is requested first and the open still goes through. The driver therefore learns of
    // the break with this picture under way and has to finish the file.
    if (path == break_path_) platform::request_break(signal_);
    return inner_.open_for_output(path, where);
  }
  platform::Status make_directories(const std::string& path, const std::string& where) override {
    return inner_.make_directories(path, where);
  }

 private:
  // Not owned: the test's disk must outlive this wrapper.
  platform::MemoryFileSystem& inner_;
  std::string break_path_;
  int signal_;
};

// A forwarding file system, so that the test keeps the memory one after the machine.
class SharedFiles final : public platform::FileSystem {
 public:
  // The machine takes ownership of the file system it is given. Only this wrapper dies with it,
  // and the disk behind stays for the test to inspect.
  explicit SharedFiles(platform::FileSystem& inner) : inner_(inner) {}
  std::variant<std::unique_ptr<platform::OutputFile>, platform::Error> open_for_output(
      const std::string& path, const std::string& where) override {
    return inner_.open_for_output(path, where);
  }
  platform::Status make_directories(const std::string& path, const std::string& where) override {
    return inner_.make_directories(path, where);
  }

 private:
  platform::FileSystem& inner_;
};

struct Result {
  int status;
  std::string console;
  std::string errors;  // standard error
};

class Driver : public ::testing::Test {
 protected:
  // The break request outlives a run, so one left set would end the next test's run early.
  void TearDown() override { platform::clear_break(); }

  // Runs the whole program once on a fresh machine and gathers its status, console text and
  // standard error. The sound counts go to `counts_`, which each call overwrites.
  Result run(const std::string& selection, platform::FileSystem& files,
             std::unique_ptr<platform::Keyboard> keyboard = nullptr) {
    if (!keyboard) keyboard = std::make_unique<QuietKeyboard>(0, 0);
    auto speaker = std::make_unique<CountingSpeaker>();
    // Taken before ownership moves into the machine. The pointer is good only inside the block
    // below; tests read `counts_` instead.
    speaker_ = speaker.get();
    std::FILE* console = std::tmpfile();
    Result result{};
    {
      // The inner block destroys the machine before the console file is read back.
      platform::Machine machine(std::move(keyboard), std::move(speaker),
                                std::make_unique<SharedFiles>(files), console);
      Options options;
      options.selection = selection;
      options.out_dir = "out";
      options.steps = short_run;
      run::Run program(machine, options);
      ::testing::internal::CaptureStderr();
      result.status = program.execute();
      result.errors = ::testing::internal::GetCapturedStderr();
      // The machine goes with the speaker; keep its counts.
      counts_ = *speaker_;
    }
    // The program's writing left the position at the end of the file, and C also requires a
    // repositioning between writing and reading one stream.
    std::rewind(console);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, console)) > 0) result.console.append(buffer, n);
    std::fclose(console);
    return result;
  }

  // The path under which the driver saves picture `k`, counted from 0: picture("A", 3) is
  // out/CaseA03.bmp.
  static std::string picture(const std::string& selection, int k) {
    return path_in("out", picture_file_name(selection, static_cast<std::int16_t>(k)));
  }

  CountingSpeaker* speaker_ = nullptr;
  CountingSpeaker counts_;
};

// Codes typed in full are 31 characters: Q and 30 coefficients. The file name row keeps to that
// with 13 awkward characters and 18 M's.
TEST_F(Driver, FlowsThatSettleOrBlowUpStillGiveAll24Pictures) {
  const struct {
    const char* row;
    std::string code;
  } rows[] = {
      {"every coefficient 0: a box of zero size", std::string("Q") + std::string(30, 'M')},
      {"every coefficient 17.8: blows up at once", std::string("Q") + std::string(30, '\xff')},
      {"every coefficient -7.6", std::string(31, '\x01')},
      {"squares: infinite before the box takes a point", "QMMkMMMMMMMMMMMMMkMMMMMMMMMMMMk"},
      {"damped: settles on the origin", "QMCMMMMMMMMMMMMMCMMMMMMMMMMMMCM"},
      {"bytes a file name must not hold", "Q/%2F\\<>:\"|?*" + std::string(18, 'M')},
      {"case A", "A"},
  };
  for (const auto& r : rows) {
    platform::MemoryFileSystem disk;
    const Result result = run(r.code, disk);
    EXPECT_EQ(result.status, exit_ok) << r.row << ": " << result.errors;
    EXPECT_EQ(result.errors, "") << r.row;
    // Exactly 24 files, together with finding each expected name below, shows that no two pictures
    // share a name and nothing else was written.
    EXPECT_EQ(disk.files().size(), 24u) << r.row;
    for (int k = 0; k < 24; ++k) {
      const auto file = disk.files().find(picture(r.code, k));
      ASSERT_NE(file, disk.files().end()) << r.row << ": picture " << k;
      EXPECT_EQ(file->second.size(), 32118u) << r.row << ": picture " << k;
    }
    EXPECT_NE(result.console.find(" 24 \nDone"), std::string::npos) << r.row << ": " << result.console;
    // A run that reaches its end lets the queued sound play out, once.
    EXPECT_EQ(counts_.drains, 1) << r.row;
  }
}

// An unlimited disk provides the reference pictures. The small one holds 3 * 32118 + 20000 =
// 116354 bytes, so three pictures take 96354 and the fourth finds only 20000 of the 32118 it
// needs.
TEST_F(Driver, DiskFullMidPictureKeepsThePicturesBeforeAndLeavesNoPartialFile) {
  platform::MemoryFileSystem full_disk;
  ASSERT_EQ(run("A", full_disk).status, exit_ok);

  // Room for three pictures and part of the fourth.
  platform::MemoryFileSystem disk(3 * 32118 + 20000);
  const Result result = run("A", disk);
  EXPECT_EQ(result.status, exit_error);
  // The fourth picture is number 03 in its file name, since names count from 0 while the console
  // counts from 1.
  EXPECT_EQ(result.errors,
            "Error 61 at pgm-ctr: save_bitmap out/CaseA03.bmp: No space left on device\n");
  EXPECT_EQ(disk.open_count(), 0);
  ASSERT_EQ(disk.files().size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(disk.files().at(picture("A", k)), full_disk.files().at(picture("A", k))) << k;
  }
  // The space of the unfinished fourth picture has been given back: 96354 bytes remain in use.
  EXPECT_EQ(disk.used_bytes(), 3 * 32118);
  // A number is printed only once its picture is saved, so there is no 4.
  EXPECT_EQ(result.console, " 1 \n 2 \n 3 \n");
}

// A directory failure is reported against the directory, a file failure against the picture's
// path. Different system errors may share a report number: EROFS and EACCES both give 70.
TEST_F(Driver, FailingOutputGivesTheErrorReportAndWritesNothing) {
  const struct {
    const char* row;
    bool directories;  // the directory fails, else the file
    int err;
    const char* report;
  } rows[] = {
      {"directory path not found", true, ENOTDIR,
       "Error 76 at pgm-ctr: open_for_output out: Not a directory\n"},
      {"directory read-only", true, EROFS,
       "Error 70 at pgm-ctr: open_for_output out: Read-only file system\n"},
      {"file permission denied", false, EACCES,
       "Error 70 at pgm-ctr: save_bitmap out/CaseA00.bmp: Permission denied\n"},
      {"file name too long", false, ENAMETOOLONG,
       "Error 64 at pgm-ctr: save_bitmap out/CaseA00.bmp: File name too long\n"},
  };
  for (const auto& r : rows) {
    platform::MemoryFileSystem disk;
    if (r.directories) {
      disk.fail_directories_with(r.err);
    } else {
      // Every open fails, so the run already ends at picture 0.
      disk.fail_opens_with(r.err);
    }
    const Result result = run("A", disk);
    EXPECT_EQ(result.status, exit_error) << r.row;
    EXPECT_EQ(result.errors, r.report) << r.row;
    EXPECT_TRUE(disk.files().empty()) << r.row;
    EXPECT_EQ(disk.open_count(), 0) << r.row;
  }
}

// The first two rows break through the keyboard, on its third and second call. The last breaks
// when picture 5 is opened; that picture is completed, which makes six files, 0 to 5.
TEST_F(Driver, ABreakEndsTheRunWith128PlusItsSignalAndStopsTheSound) {
  const struct {
    const char* row;
    std::string selection;
    int break_at;  // poll or wait of the keyboard at which the signal comes, 0: by the files
    int signal_number;
    std::size_t pictures;  // written before the run ended
  } rows[] = {
      {"at the prompt", "", 3, SIGINT, 0},
      {"while integrating", "A", 2, SIGTERM, 0},
      {"while saving picture 5", "A", 0, SIGHUP, 6},
  };
  for (const auto& r : rows) {
    // TearDown runs only after the last row, so without this the signal of one row would end the
    // run of the next.
    platform::clear_break();
    platform::MemoryFileSystem disk;
    BreakingFiles files(disk, picture(r.selection, 5), r.signal_number);
    const Result result =
        run(r.selection, files, std::make_unique<QuietKeyboard>(r.break_at, r.signal_number));
    // For example, SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
    EXPECT_EQ(result.status, 128 + r.signal_number) << r.row;
    EXPECT_EQ(result.errors, "") << r.row;
    EXPECT_EQ(disk.files().size(), r.pictures) << r.row;
    EXPECT_EQ(disk.open_count(), 0) << r.row;
    // The sound is cut off rather than played out, the reverse of a normal end.
    EXPECT_EQ(counts_.stops, 1) << r.row;
    EXPECT_EQ(counts_.drains, 0) << r.row;
  }
}

// The escape character is the second entry of the script. Unlike a signal it counts as a normal
// end: the status is exit_ok and the sound is drained, though no picture has been written.
TEST_F(Driver, EscapeStillEndsTheRunWithStatusZero) {
  platform::MemoryFileSystem disk;
  const Result result = run("A", disk, platform::make_scripted_keyboard({"", "\x1b"}));
  EXPECT_EQ(result.status, exit_ok);
  EXPECT_TRUE(disk.files().empty());
  EXPECT_EQ(counts_.drains, 1);
}

}  // namespace
}  // namespace run
