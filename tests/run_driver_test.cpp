#include "run/run_driver.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/key_queue.h"
#include "platform/speaker.h"

namespace run {
namespace {

using platform::EndRequest;

// A run whose keys come from a queue, as from a window, with files kept in memory.
struct QueuedRun {
  std::shared_ptr<platform::KeyQueue> keys = std::make_shared<platform::KeyQueue>();
  platform::MemoryFileSystem* files = nullptr;
  std::unique_ptr<platform::Machine> machine;
  std::vector<std::string> chosen;

  QueuedRun() {
    auto fs = std::make_unique<platform::MemoryFileSystem>();
    files = fs.get();
    machine = std::make_unique<platform::Machine>(platform::make_queue_keyboard(keys),
                                                  platform::make_silent_speaker(), std::move(fs),
                                                  nullptr);
  }

  int execute(const std::string& selection) {
    Options options;
    options.selection = selection;
    Run program(*machine, options);
    program.on_case_chosen([this](const std::string& s) { chosen.push_back(s); });
    return program.execute();
  }
};

TEST(RunEndRequest, EndsThePromptOrTheRunWithItsStatus) {
  const struct {
    const char* name;
    std::string selection;
    EndRequest why;
    int status;
    std::vector<std::string> chosen;
  } rows[] = {
      {"window closed at the prompt", "", EndRequest::closed, exit_ok, {}},
      {"interrupted at the prompt", "", EndRequest::interrupted, exit_interrupted, {}},
      {"window closed during the run", "s", EndRequest::closed, exit_ok, {"S"}},
      {"interrupted during the run", "s", EndRequest::interrupted, exit_interrupted, {"S"}},
  };
  for (const auto& row : rows) {
    QueuedRun run;
    run.keys->request_end(row.why);
    EXPECT_EQ(run.execute(row.selection), row.status) << "row " << row.name;
    EXPECT_EQ(run.chosen, row.chosen) << "row " << row.name;
    EXPECT_TRUE(run.files->files().empty()) << "row " << row.name;
    EXPECT_EQ(run.files->open_count(), 0) << "row " << row.name;
  }
}

TEST(RunEndRequest, KeysTypedAtThePromptChooseTheCaseAndEscEndsTheRun) {
  QueuedRun run;
  for (const char* key : {"t", "\x1b", "b", "\x1b"}) run.keys->push(key);
  EXPECT_EQ(run.execute(""), exit_ok);
  EXPECT_EQ(run.chosen, std::vector<std::string>{"B"});
  EXPECT_TRUE(run.files->files().empty());
  EXPECT_EQ(run.machine->keyboard().poll_key(), "");  // every key was taken
}

}  // namespace
}  // namespace run
