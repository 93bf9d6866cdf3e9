// The task-info document: its exact shape, what a parse keeps and skips, and which saved lists the
// check refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "download/downloader.h"
#include "download/task_manager.h"

namespace {

// A document is expected to come back from a parse and a save byte for byte. It uses four-space
// indents and `&amp;` in the URL. Task 1 covers [0, 1048575] and is fully fetched with status 1.
// Task 2 covers [1048576, 3000000] and was saved part way, at 1500000, with status 3.
constexpr const char* kTwoTasks =
    "<TaskInfo>\n"
    "    <TasksCount>2</TasksCount>\n"
    "    <ContentLength>3000000</ContentLength>\n"
    "    <DownloadTime>1234</DownloadTime>\n"
    "    <Validator>\"abc-3000000\"</Validator>\n"
    "    <Task>\n"
    "        <StartPos>0</StartPos>\n"
    "        <EndPos>1048575</EndPos>\n"
    "        <DownloadedPos>1048576</DownloadedPos>\n"
    "        <RemotePath>http://127.0.0.1/a?x=1&amp;y=2</RemotePath>\n"
    "        <LocalPath>/tmp/a.exe</LocalPath>\n"
    "        <TaskStatus>1</TaskStatus>\n"
    "        <TaskId>1</TaskId>\n"
    "        <RequestTimes>0</RequestTimes>\n"
    "    </Task>\n"
    "    <Task>\n"
    "        <StartPos>1048576</StartPos>\n"
    "        <EndPos>3000000</EndPos>\n"
    "        <DownloadedPos>1500000</DownloadedPos>\n"
    "        <RemotePath>http://127.0.0.1/a?x=1&amp;y=2</RemotePath>\n"
    "        <LocalPath>/tmp/a.exe</LocalPath>\n"
    "        <TaskStatus>3</TaskStatus>\n"
    "        <TaskId>2</TaskId>\n"
    "        <RequestTimes>0</RequestTimes>\n"
    "    </Task>\n"
    "</TaskInfo>\n";

// `at` throws for an index past the end, so a missing task fails the test instead of reading out
// of range.
CDownloadTask* TaskAt(const CDownloadTaskManager& m, std::size_t i) {
  return static_cast<CDownloadTask*>(m.allTasks().at(i).get());
}

TEST(TaskInfoFile, RoundTripKeepsTheExactDocument) {
  CDownloadTaskManager m("http://127.0.0.1/a", "/tmp/a.exe", "/tmp/a.exe.xml");
  ASSERT_TRUE(m.parseTaskText(kTwoTasks));
  // Serialising the parsed tasks must reproduce the input exactly, including the escaped ampersand
  // and the indentation.
  EXPECT_EQ(m.taskFileText(), kTwoTasks);
  // The validator keeps its surrounding double quotes.
  EXPECT_EQ(m.validator(), "\"abc-3000000\"");
}

TEST(TaskInfoFile, ParseSortsTasksAndResetsCounters) {
  std::string text = kTwoTasks;
  // Replaces the first 15 characters starting at `<RequestTimes>0` (the tag plus its digit), so
  // only task 1 carries a count of 7.
  text.replace(text.find("<RequestTimes>0"), 15, "<RequestTimes>7");
  // Inserts an unknown element right after the 11-character opening line; the parse must skip it
  // and still succeed.
  text.replace(text.find("<TaskInfo>\n") + 11, 0, "    <Unknown>x</Unknown>\n");
  CDownloadTaskManager m("u", "l", "x");
  ASSERT_TRUE(m.parseTaskText(text));
  ASSERT_EQ(m.allTasks().size(), 2u);
  // The stored count of 7 is dropped on load.
  EXPECT_EQ(TaskAt(m, 0)->RequestTimes, 0);      // failures are counted per run
  EXPECT_EQ(TaskAt(m, 1)->ContentLength, 3000000);  // taken from the document
  // The finished task is already taken; the one saved while handed out waits again.
  EXPECT_EQ(m.takenTasks().size(), 1u);
  EXPECT_EQ(m.waitingCount(), 1u);
  // The downloaded size is the sum of position minus start over the tasks: 1048576 for task 1 plus
  // 451424 for task 2, giving 1500000.
  EXPECT_EQ(m.getDownloadedSize(), 1048576 + (1500000 - 1048576));
}

TEST(TaskInfoFile, DamagedDocumentsAreRefused) {
  const char* cases[] = {
      "",                                                       // empty file
      "<TaskInfo><TasksCount>2</TasksCount>",                   // cut off
      "<TaskInfo><ContentLength>12x</ContentLength></TaskInfo>",  // not a number
      "<TaskInfo><Task><StartPos></StartPos></Task></TaskInfo>",  // empty number
      "\x89PNG garbage",
  };
  // A fresh manager for each case, so state left by an earlier failed parse cannot affect the next
  // one.
  for (const char* text : cases) {
    CDownloadTaskManager m("u", "l", "x");
    EXPECT_FALSE(m.parseTaskText(text)) << text;
  }
}

TEST(TaskInfoFile, SaveReplacesTheFileAndSyncsFirst) {
  // The random seed keeps the directory name apart for each test run.
  auto dir = std::filesystem::temp_directory_path() / ("kv_taskinfo_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "p.exe.xml").string();
  CDownloadTaskManager m("u", "l", path.c_str());
  ASSERT_TRUE(m.parseTaskText(kTwoTasks));
  int syncs = 0;
  // The hook runs before the file is written; its count shows one save calls it exactly once.
  m.setBeforeSave([&] { ++syncs; return true; });
  EXPECT_EQ(m.saveTaskFile(), 1);
  EXPECT_EQ(syncs, 1);
  std::ifstream in(path);
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved, kTwoTasks);
  // Data that cannot be made durable is never described by a new task-info file.
  m.setBeforeSave([] { return false; });
  // Changes the in-memory state so that a save which did go through would write different text.
  TaskAt(m, 1)->DownloadedPos = 2000000;
  EXPECT_EQ(m.saveTaskFile(), 0);
  std::ifstream again(path);
  std::string kept((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, kTwoTasks);
  std::filesystem::remove_all(dir);
}

TEST(TaskInfoFile, SaveRemovesTemporariesThatAKilledSaveLeftBehind) {
  auto dir = std::filesystem::temp_directory_path() / ("kv_taskinfo_tmp_" + std::to_string(::getpid()));
  // A directory left by an earlier run under the same process id is removed first, so only the
  // files created below are present.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "p.exe.xml").string();
  const char* leftovers[] = {"p.exe.xml.tmpAb12Cd", "p.exe.xml.tmp000000"};
  const char* others[] = {"p.exe.xml.tmpAb12C", "q.exe.xml.tmpAb12Cd", "p.exe.xml.tmpAb12Cd.keep"};
  for (const char* name : leftovers) std::ofstream(dir / name) << "<TaskInfo>";
  for (const char* name : others) std::ofstream(dir / name) << "x";
  CDownloadTaskManager m("u", "l", path.c_str());
  ASSERT_TRUE(m.parseTaskText(kTwoTasks));
  EXPECT_EQ(m.saveTaskFile(), 1);
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"p.exe.xml", others[0], others[1], others[2]}));
  std::filesystem::remove_all(dir);
}

// Expected strings are compared verbatim. 1024 stays "1024B" and 1048576 is "1024K", so a unit is
// used only above 1024 of the unit below it. 3452928 bytes is 3.2929… MiB, which gives "3.29M",
// while 1 GiB plus 5121 bytes shows as "1G".
TEST(FormatSize, Table) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.00B"},        {789, "789B"},           {1024, "1024B"},          {1536, "1.5K"},
      {1048576, "1024K"},  {3 * 1048576 + 300 * 1024, "3.29M"}, {1610612736, "1.5G"},
      {1073741824LL + 5 * 1024 + 1, "1G"}, {5LL * 1073741824 + 1, "5G"},
  };
  for (const auto& c : cases) EXPECT_EQ(CDownloader::formatSize(c.bytes), c.text) << c.bytes;
}

}  // namespace
