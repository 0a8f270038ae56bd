// The logger: library line assembly, context prefixes, repeat collapsing, level filtering, OptLogLevel
// and the singleton rules.
#include "support/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
}

#include "loader/av_api.h"
#include "loader/ff_loader.h"
#include "platform/exception.h"
#include "platform/log_sink.h"
#include "platform/main_thread.h"

namespace vantor {
namespace {

// Feeds the logger through the library callback and through its own Log, then compares what
// arrives at OnLog. The fixture makes one explicit logger per test, with a handler that appends
// each delivery to a list under a mutex, and tests compare copies of that list with the expected
// lines. Lib stands in for the library, while Worker supplies threads that stay alive so their
// fragments can be interleaved in a fixed order. Since the logger is a process-wide single
// instance, setup and teardown must bring it back to a known state, and threads that log have to
// be joined before it goes.
struct Record {
  void* Sender;
  std::uint32_t ThreadID;
  TLogLevel Level;
  std::string Msg;
};

// Kernel thread id, the same kind of number the logger passes to OnLog, so the two can be compared
// directly.
std::uint32_t ThisThreadID() { return static_cast<std::uint32_t>(::gettid()); }

// Calls the library callback the way av_log does.
void Lib(void* ctx, int level, const char* fmt, ...) {
  va_list vl;
  // AVLogCallback takes a va_list, so the variadic arguments are packed here; va_start and va_end
  // have to stay in the same function.
  va_start(vl, fmt);
  AVLogCallback(ctx, level, fmt, vl);
  va_end(vl);
}

// A logging context of the libraries' shape: the AVClass pointer first, an optional parent.
struct TestContext {
  const AVClass* av_class;
  TestContext* parent;
  const char* name;
  // Raised by TestItemName. A value of 0 after a call shows that no prefix was built for this
  // context.
  int itemNameCalls;
};

// The cast holds only because kTestClass is attached to nothing but TestContext objects.
const char* TestItemName(void* ctx) {
  auto* context = static_cast<TestContext*>(ctx);
  ++context->itemNameCalls;
  return context->name;
}

// The library finds the parent by reading a pointer at parent_log_context_offset bytes into the
// context, hence offsetof. A zero log_level_offset_offset means the context has no level offset of
// its own.
const AVClass kTestClass = {
    .class_name = "TestContext",
    .item_name = &TestItemName,
    .option = nullptr,
    .version = LIBAVUTIL_VERSION_INT,
    .log_level_offset_offset = 0,
    .parent_log_context_offset = offsetof(TestContext, parent),
};

// Builds the expected prefix, trailing space included. The address goes through %p so that its
// spelling matches; for nested contexts the tests join two of these, parent first.
std::string Prefix(const char* name, const void* address) {
  char text[128];
  std::snprintf(text, sizeof text, "[%s @ %p] ", name, address);
  return text;
}

// A thread that runs the calls it is given, one at a time, and stays alive in between, so that two
// of them keep distinct thread ids while their fragments interleave.
class Worker {
public:
  Worker() : FThread([this] { Loop(); }) {}
  // FStop is set under the mutex so that Loop cannot miss it between testing its condition and
  // going to sleep. The join is required, because destroying a joinable std::thread terminates the
  // process.
  ~Worker() {
    {
      std::lock_guard lock(FMutex);
      FStop = true;
    }
    FCond.notify_all();
    FThread.join();
  }
  // Hands the call over and blocks until Loop has cleared FCall, so lambdas may capture the
  // caller's locals by reference and successive Run calls on different workers happen in a strict
  // order. Use it from one thread at a time, and not from inside a running call: Loop holds the
  // mutex while the call executes.
  void Run(std::function<void()> call) {
    std::unique_lock lock(FMutex);
    FCall = std::move(call);
    FCond.notify_all();
    FCond.wait(lock, [this] { return !FCall; });
  }
  std::uint32_t ThreadID() {
    std::uint32_t id = 0;
    Run([&id] { id = ThisThreadID(); });
    return id;
  }

private:
  void Loop() {
    std::unique_lock lock(FMutex);
    for (;;) {
      // A pending call is tested before FStop, so a call already handed over still runs before the
      // thread ends.
      FCond.wait(lock, [this] { return FStop || FCall; });
      if (FCall) {
        FCall();
        // Emptying FCall is the completion signal Run waits for, so it must come after the call
        // has returned.
        FCall = nullptr;
        FCond.notify_all();
      } else if (FStop) {
        return;
      }
    }
  }
  std::mutex FMutex;
  std::condition_variable FCond;
  std::function<void()> FCall;
  bool FStop = false;
  // Declared last because members are constructed in order: the thread enters Loop at once and
  // needs the mutex, the condition and the flag to exist already.
  std::thread FThread;
};

class LoggerTest : public ::testing::Test {
protected:
  void SetUp() override {
    logger = std::make_unique<TFFLogger>();
    // Delivery on the logging thread means the records are there when Lib returns. With
    // main-thread delivery, a line from a Worker would wait for the main thread while that thread
    // is blocked in Run.
    logger->SetTriggerEventInMainThread(false);
    logger->SetOnLog([this](void* sender, std::uint32_t threadID, TLogLevel level, const std::string& msg) {
      // The handler runs on whichever thread logs, so the list needs the lock.
      std::lock_guard lock(mutex);
      records.push_back({sender, threadID, level, msg});
    });
    // Start from a known previous library line, whatever ran before in this process.
    static std::atomic<int> serial {0};
    // The rising number keeps this line different from the one of the previous setup, and its text
    // differs from what the tests log, so a test's first line is not counted as a repeat.
    Lib(nullptr, AV_LOG_INFO, "setup line %d\n", serial++);
    Clear();
  }
  // Tests change the flags and the level, so both go back to 1 and llInfo first. Destroying the
  // logger then frees the slot for the next test, since a second explicit logger throws.
  void TearDown() override {
    logger->SetLogFlags(1);
    logger->SetLogLevel(llInfo);
    logger.reset();
  }
  std::vector<std::string> Messages() {
    std::lock_guard lock(mutex);
    std::vector<std::string> result;
    for (const Record& r : records) result.push_back(r.Msg);
    return result;
  }
  // Returns a copy, so a test can inspect it without holding the lock while other threads keep
  // logging.
  std::vector<Record> Records() {
    std::lock_guard lock(mutex);
    return records;
  }
  void Clear() {
    std::lock_guard lock(mutex);
    records.clear();
  }

  // Reset in TearDown, while the mutex and the list its handler uses still exist; left to member
  // destruction it would go after them, as they are declared later.
  std::unique_ptr<TFFLogger> logger;
  std::mutex mutex;
  std::vector<Record> records;  // guarded by mutex
};

using Lines = std::vector<std::string>;

TEST_F(LoggerTest, FragmentsOfOneThreadMakeOneLine) {
  Lib(nullptr, AV_LOG_WARNING, "a");
  Lib(nullptr, AV_LOG_WARNING, "b");
  // Nothing is delivered until a newline closes the line.
  EXPECT_TRUE(Records().empty());
  Lib(nullptr, AV_LOG_WARNING, "c\n");
  const auto got = Records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Msg, "abc");
  // A library line logged without a context names the logger itself as its sender.
  EXPECT_EQ(got[0].Sender, logger.get());
  EXPECT_EQ(got[0].Level, llWarning);
  EXPECT_EQ(got[0].ThreadID, ThisThreadID());
}

TEST_F(LoggerTest, SeveralLinesInOneFragmentAndRestWaits) {
  // Two newlines close two lines at once; the tail "thi" is held until the next call supplies
  // "rd\n" and makes "third".
  Lib(nullptr, AV_LOG_INFO, "first %d\nsecond %s\nthi", 1, "two");
  EXPECT_EQ(Messages(), (Lines {"first 1", "second two"}));
  Lib(nullptr, AV_LOG_INFO, "rd\n");
  EXPECT_EQ(Messages(), (Lines {"first 1", "second two", "third"}));
}

TEST_F(LoggerTest, InterleavedFragmentsOfTwoThreadsStaySeparate) {
  Worker a, b;
  const std::uint32_t idA = a.ThreadID(), idB = b.ThreadID();
  a.Run([] { Lib(nullptr, AV_LOG_INFO, "a1 "); });
  b.Run([] { Lib(nullptr, AV_LOG_INFO, "b1 "); });
  a.Run([] { Lib(nullptr, AV_LOG_INFO, "a2 "); });
  b.Run([] { Lib(nullptr, AV_LOG_INFO, "b2\n"); });
  a.Run([] { Lib(nullptr, AV_LOG_INFO, "a3\n"); });
  const auto got = Records();
  ASSERT_EQ(got.size(), 2u);
  // Records follow the order in which lines are completed, not begun: a started first, but b
  // reached its newline first.
  EXPECT_EQ(got[0].Msg, "b1 b2");
  EXPECT_EQ(got[0].ThreadID, idB);
  EXPECT_EQ(got[1].Msg, "a1 a2 a3");
  EXPECT_EQ(got[1].ThreadID, idA);
}

TEST_F(LoggerTest, RepeatedLinesCollapse) {
  struct Case {
    int times;
    Lines expected;
  };
  // The first line of a run is delivered as it is and the count covers the rest, so four equal
  // calls read "repeated 3 times". Shorter runs get no summary: two calls leave one line, three
  // leave two.
  const Case cases[] = {
      {1, {"same 1", "other 1"}},
      {2, {"same 2", "other 2"}},
      {3, {"same 3", "same 3", "other 3"}},
      {4, {"same 4", "same 4 (repeated 3 times)", "other 4"}},  // the first run long enough for a summary
      {5, {"same 5", "same 5 (repeated 4 times)", "other 5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.times);
    Clear();
    // The count is part of the text, so the lines of one case cannot be taken for repeats of the
    // case before. The "other" line that follows ends the run and brings out its summary.
    for (int i = 0; i < c.times; ++i) Lib(nullptr, AV_LOG_INFO, "same %d\n", c.times);
    Lib(nullptr, AV_LOG_INFO, "other %d\n", c.times);
    EXPECT_EQ(Messages(), c.expected);
  }
}

// Only a whole line counts as a repeat: the end of a line another thread began is not one, even
// when its text equals the previous line.
TEST_F(LoggerTest, LineEndOfAnotherThreadIsNotARepeat) {
  Worker a, b;
  // Thread a holds "value " while b delivers "7". The "7\n" from a then equals the previous line
  // as a fragment, but it completes "value 7" and must not be swallowed.
  a.Run([] { Lib(nullptr, AV_LOG_INFO, "value "); });
  b.Run([] { Lib(nullptr, AV_LOG_INFO, "7\n"); });
  a.Run([] { Lib(nullptr, AV_LOG_INFO, "7\n"); });
  a.Run([] { Lib(nullptr, AV_LOG_INFO, "next\n"); });
  EXPECT_EQ(Messages(), (Lines {"7", "value 7", "next"}));
}

TEST_F(LoggerTest, RepeatsAreKeptWhenFlagIsClear) {
  logger->SetLogFlags(0);
  for (int i = 0; i < 3; ++i) Lib(nullptr, AV_LOG_INFO, "kept\n");
  EXPECT_EQ(Messages(), (Lines {"kept", "kept", "kept"}));
}

TEST_F(LoggerTest, RepeatSummaryGetsLevelOfTheCallThatEndsTheRun) {
  // The first delivery keeps its spaces and tab, whereas the summary uses the trimmed text. The
  // summary is produced by the call that logs "next", which is why it carries llError and not
  // llWarning.
  for (int i = 0; i < 4; ++i) Lib(nullptr, AV_LOG_WARNING, "  spaced line \t\n");
  Lib(nullptr, AV_LOG_ERROR, "next\n");
  const auto got = Records();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Msg, "  spaced line \t");
  EXPECT_EQ(got[1].Msg, "spaced line (repeated 3 times)");
  EXPECT_EQ(got[1].Level, llError);
  EXPECT_EQ(got[2].Msg, "next");
}

TEST_F(LoggerTest, FlushFormFormatsNothingButSettlesRepeats) {
  Lib(nullptr, AV_LOG_INFO, "part");
  // A quiet-level call with "%s" and a null argument asks for a flush. The null would be invalid
  // for a real %s, so the arguments must stay unread; the held "part" is neither delivered nor
  // dropped, as "ial\n" shows.
  Lib(nullptr, AV_LOG_QUIET, "%s", static_cast<const char*>(nullptr));
  EXPECT_TRUE(Messages().empty());
  Lib(nullptr, AV_LOG_INFO, "ial\n");
  EXPECT_EQ(Messages(), (Lines {"partial"}));

  Clear();
  for (int i = 0; i < 3; ++i) Lib(nullptr, AV_LOG_INFO, "thrice\n");
  // Here the flush takes the place of a differing line: it ends the run of three, which gives the
  // second "thrice".
  Lib(nullptr, AV_LOG_QUIET, "%s", static_cast<const char*>(nullptr));
  EXPECT_EQ(Messages(), (Lines {"thrice", "thrice"}));
}

TEST_F(LoggerTest, ContextPrefixOnlyAtStartOfLine) {
  TestContext parent {&kTestClass, nullptr, "parent", 0};
  TestContext child {&kTestClass, &parent, "child", 0};
  // A non-null context whose class pointer is null: the line must come through without a prefix.
  TestContext classless {nullptr, nullptr, "none", 0};

  Lib(&child, AV_LOG_INFO, "hello ");
  Lib(&child, AV_LOG_INFO, "world\n");
  Lib(&parent, AV_LOG_INFO, "from parent\n");
  Lib(&classless, AV_LOG_INFO, "no class\n");
  // This line starts without a context, so the later fragment from child adds no prefix in the
  // middle of it.
  Lib(nullptr, AV_LOG_INFO, "start ");
  Lib(&child, AV_LOG_INFO, "middle\n");

  const std::string both = Prefix("parent", &parent) + Prefix("child", &child);
  EXPECT_EQ(Messages(), (Lines {both + "hello world", Prefix("parent", &parent) + "from parent", "no class",
                                "start middle"}));
}

TEST_F(LoggerTest, LongMessagesAreCompleteWithPrefix) {
  TestContext context {&kTestClass, nullptr, "ctx", 0};
  const std::string prefix = Prefix("ctx", &context);
  // The line "<prefix><length x>|<4 digits>\n" fills the 2048-byte buffer exactly (with its
  // terminator) at 2041 - prefix length, and overflows by one byte at 2042 - prefix length.
  const std::size_t fits = 2041 - prefix.size();
  for (std::size_t length : {std::size_t {2000}, fits, fits + 1, std::size_t {4096}, std::size_t {5000}, std::size_t {20000}}) {
    SCOPED_TRACE(length);
    Clear();
    const std::string body(length, 'x');
    Lib(&context, AV_LOG_INFO, "%s|%zu\n", body.c_str(), length);
    EXPECT_EQ(Messages(), (Lines {prefix + body + "|" + std::to_string(length)}));
  }
}

TEST_F(LoggerTest, LibraryLevelAboveCurrentIsDroppedBeforeFormatting) {
  TestContext context {&kTestClass, nullptr, "ctx", 0};
  Lib(&context, AV_LOG_DEBUG, "too detailed\n");
  // The level is llInfo here, so a debug line is refused; the zero count shows this happens before
  // the prefix is put together.
  EXPECT_EQ(context.itemNameCalls, 0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(LoggerTest, NothingIsFormattedWithoutReceiver) {
  TestContext context {&kTestClass, nullptr, "ctx", 0};
  int written = -1;

  logger->SetActive(false);
  Lib(&context, AV_LOG_ERROR, "inactive\n");
  // %n stores the number of characters produced so far, which makes formatting observable: written
  // stays -1 unless the format string is really processed.
  logger->Log(this, llError, "abc%n", &written);
  EXPECT_EQ(context.itemNameCalls, 0);
  EXPECT_EQ(written, -1);

  logger->SetActive(true);
  // A copy of the fixture's handler, kept so that the same receiver can be put back after the
  // empty one.
  const TLogEvent handler = logger->OnLog();
  logger->SetOnLog(nullptr);
  Lib(&context, AV_LOG_ERROR, "no receiver\n");
  logger->Log(this, llError, "abc%n", &written);
  EXPECT_EQ(context.itemNameCalls, 0);
  EXPECT_EQ(written, -1);
  EXPECT_TRUE(Messages().empty());

  // The counter-check: with a receiver again, the same probes do react, one name lookup and 3
  // characters for "abc". Without it, the zeros above would prove little.
  logger->SetOnLog(handler);
  Lib(&context, AV_LOG_ERROR, "received\n");
  logger->Log(this, llError, "abc%n", &written);
  EXPECT_EQ(context.itemNameCalls, 1);
  EXPECT_EQ(written, 3);
  EXPECT_EQ(Messages(), (Lines {Prefix("ctx", &context) + "received", "abc"}));
}

TEST_F(LoggerTest, LogFiltersByLevel) {
  logger->SetLogLevel(llWarning);
  int sender = 0;
  // Info is more detailed than the llWarning limit and is dropped, as is debug below; a message at
  // the limit itself passes. Unlike a library line, one sent through Log keeps the caller's
  // sender.
  logger->Log(&sender, llInfo, "info");
  logger->Log(&sender, llWarning, "warning");
  logger->Log(&sender, llError, "error %d", 3);
  logger->Log(&sender, llDebug, "debug %d", 4);
  const auto got = Records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Msg, "warning");
  EXPECT_EQ(got[0].Level, llWarning);
  EXPECT_EQ(got[0].Sender, &sender);
  EXPECT_EQ(got[0].ThreadID, ThisThreadID());
  EXPECT_EQ(got[1].Msg, "error 3");
  EXPECT_EQ(got[1].Level, llError);
}

TEST_F(LoggerTest, MainThreadDeliveryFromTheMainThreadRunsInline) {
  logger->SetTriggerEventInMainThread(true);
  // A default id belongs to no thread, so the comparison fails if the handler has not run by the
  // time Log returns.
  std::thread::id ranOn;
  logger->SetOnLog([&ranOn](void*, std::uint32_t, TLogLevel, const std::string&) { ranOn = std::this_thread::get_id(); });
  logger->Log(nullptr, llInfo, "on main");
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// A worker's line reaches OnLog on the main thread, which pumps its call queue meanwhile; the
// worker's thread id is what the handler sees. A library line logged by the main thread at the same
// time must not deadlock against the worker that waits for it.
TEST_F(LoggerTest, MainThreadDeliveryFromAWorkerRunsOnTheMainThread) {
  ASSERT_TRUE(IsMainThread());
  logger->SetTriggerEventInMainThread(true);
  std::atomic<bool> ranOnMain {false};
  std::atomic<std::uint32_t> seenThread {0};
  std::atomic<int> delivered {0};
  logger->SetOnLog([&](void*, std::uint32_t threadID, TLogLevel, const std::string& msg) {
    // The main thread's own lines arrive here too and must not count as deliveries.
    if (msg != "from worker") return;
    ranOnMain = IsMainThread();
    seenThread = threadID;
    ++delivered;
  });
  std::atomic<std::uint32_t> workerID {0};
  std::thread worker([&] {
    workerID = ThisThreadID();
    logger->Log(nullptr, llInfo, "from worker");
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // generous
  // The worker's Log waits for the main thread, so calls have to be pumped before the join;
  // joining first would leave both threads waiting for each other.
  while (delivered == 0 && std::chrono::steady_clock::now() < deadline) {
    Lib(nullptr, AV_LOG_INFO, "main thread line\n");
    CheckSynchronize(5);
  }
  worker.join();
  EXPECT_EQ(delivered, 1);
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(seenThread, workerID);
}

// A one-shot handler that removes itself while it runs keeps its own state until it returns.
TEST_F(LoggerTest, HandlerMayReplaceItselfWhileRunning) {
  std::vector<std::string> seen;
  const std::string tag(64, 'x');  // large enough to live outside the handler object
  logger->SetOnLog([this, &seen, tag](void*, std::uint32_t, TLogLevel, const std::string& msg) {
    // This replaces the handler that is executing. The next statement still reads the captured
    // tag, so the logger must keep the running handler alive until it returns.
    logger->SetOnLog(nullptr);
    seen.push_back(tag.substr(0, 2) + msg);
  });
  logger->Log(nullptr, llInfo, "once");
  logger->Log(nullptr, llInfo, "not delivered");
  EXPECT_EQ(seen, (Lines {"xxonce"}));
}

TEST_F(LoggerTest, PlatformSinkReachesTheLogger) {
  int sender = 0;
  // The platform layer's sink has to end up in the current logger, with the sender passed through
  // unchanged.
  LogToSink(&sender, llError, "from below");
  const auto got = Records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Msg, "from below");
  EXPECT_EQ(got[0].Sender, &sender);
}

TEST_F(LoggerTest, OptLogLevel) {
  // Names match in any letter case. Numbers are library levels, divided by 8 and clamped: "7"
  // gives 0, which is llPanic, while "-100" and "1000" end at llQuiet and llTrace. A leading space
  // or plus sign is accepted.
  const std::pair<const char*, TLogLevel> cases[] = {
      {"Debug", llDebug}, {"TRACE", llTrace}, {"quiet", llQuiet},   {"warning", llWarning}, {"40", llVerbose},
      {"-8", llQuiet},    {"32", llInfo},     {"16", llError},      {"7", llPanic},         {"-100", llQuiet},
      {"1000", llTrace},  {"+24", llWarning}, {" 48", llDebug},
  };
  for (const auto& [arg, level] : cases) {
    SCOPED_TRACE(arg);
    logger->SetLogLevel(llInfo);
    logger->OptLogLevel(arg);
    EXPECT_EQ(logger->LogLevel(), level);
  }
  // A trailing space is refused although a leading one is not, and 2147483648 is one more than a
  // 32-bit int can hold.
  for (const char* bad : {"bogus", "", "4x", "48 ", "2147483648", "--8"}) {
    SCOPED_TRACE(bad);
    logger->SetLogLevel(llError);
    try {
      logger->OptLogLevel(bad);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid integer value");
    }
    // A refused argument must leave the level as it was.
    EXPECT_EQ(logger->LogLevel(), llError);
  }
}

TEST(LoggerLevels, MappingAndNames) {
  // Ordered by TLogLevel value, so library[i] belongs to level i; neighbours are 8 apart.
  const int library[] = {-8, 0, 8, 16, 24, 32, 40, 48, 56};
  for (int i = llQuiet; i <= llTrace; ++i) {
    const auto level = static_cast<TLogLevel>(i);
    EXPECT_EQ(LibraryLogLevel(level), library[i]);
    EXPECT_EQ(LogLevelFromLibrary(library[i]), level);
  }
  EXPECT_EQ(LogLevelFromLibrary(-9), llQuiet);  // -9 div 8 = -1
  EXPECT_EQ(LogLevelFromLibrary(-16), llQuiet);
  // Values in between go by truncating division: 31 div 8 is 3, the same as for 24, hence
  // llWarning and not llInfo.
  EXPECT_EQ(LogLevelFromLibrary(31), llWarning);
  EXPECT_EQ(LogLevelFromLibrary(57), llTrace);
  EXPECT_STREQ(LogLevelName(llWarning), "Warning");
  EXPECT_STREQ(LogLevelName(llTrace), "Trace");
  EXPECT_STREQ(OptLogLevelName(llVerbose), "verbose");
}

TEST(LoggerLifetime, ExplicitLoggerReplacesAutoCreatedAndSecondExplicitFails) {
  ASSERT_NE(GetLogger(), nullptr);  // auto-created unless an explicit one exists; none does here
  auto first = std::make_unique<TFFLogger>();
  EXPECT_EQ(GetLogger(), first.get());
  try {
    TFFLogger second;
    ADD_FAILURE() << "second explicit logger was created";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
  }
  // The failed constructor must leave the first logger registered.
  EXPECT_EQ(GetLogger(), first.get());

  first.reset();
  // With the explicit logger gone, GetLogger makes a new one at the default level. The pointer is
  // dead once third is constructed below.
  TFFLogger* autoLogger = GetLogger();
  ASSERT_NE(autoLogger, nullptr);
  EXPECT_EQ(autoLogger->LogLevel(), llInfo);

  // An explicit logger made now replaces (and frees) the auto-created one again.
  TFFLogger third;
  EXPECT_EQ(GetLogger(), &third);
}

// Through the real library: the loader's post-load step installs the callback and the level.
TEST_F(LoggerTest, RealLibraryLogReachesOnLog) {
  ASSERT_TRUE(FFLoader->Load(avUtil)) << FFLoader->LastErrMsg();
  TestContext parent {&kTestClass, nullptr, "parent", 0};
  TestContext child {&kTestClass, &parent, "child", 0};

  avutil::av_log(&child, AV_LOG_WARNING, "from %s ", "library");
  avutil::av_log(&child, AV_LOG_WARNING, "%d\n", 7);
  avutil::av_log(&child, AV_LOG_VERBOSE, "verbose is filtered\n");
  // The new level must take effect on a library that is already loaded: the same kind of line is
  // dropped before this call and delivered after it.
  logger->SetLogLevel(llVerbose);
  avutil::av_log(&child, AV_LOG_VERBOSE, "verbose now passes\n");
  logger->SetLogLevel(llError);
  avutil::av_log(&child, AV_LOG_WARNING, "warning is filtered\n");

  const std::string both = Prefix("parent", &parent) + Prefix("child", &child);
  const auto got = Records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Msg, both + "from library 7");
  EXPECT_EQ(got[0].Level, llWarning);
  EXPECT_EQ(got[1].Msg, both + "verbose now passes");
  EXPECT_EQ(got[1].Level, llVerbose);
}

// Many threads assembling lines at once: every line arrives whole, in its thread's order.
TEST_F(LoggerTest, ConcurrentLibraryAndSystemLinesStayWhole) {
  constexpr int kThreads = 4, kLines = 200;
  // Sized before the threads start and written by each at its own index, so it needs no lock; it
  // is read after the joins.
  std::vector<std::uint32_t> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &ids, this] {
      ids[t] = ThisThreadID();
      for (int i = 0; i < kLines; ++i) {
        Lib(nullptr, AV_LOG_INFO, "t%d ", t);
        Lib(nullptr, AV_LOG_INFO, "line ");
        Lib(nullptr, AV_LOG_INFO, "%d\n", i);
        // A direct message between two library lines must keep its place: 200 lines and 20 of
        // these make 220 records per thread.
        if (i % 10 == 0) logger->Log(nullptr, llInfo, "sys t%d %d", t, i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto got = Records();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    Lines expected, seen;
    for (int i = 0; i < kLines; ++i) {
      expected.push_back("t" + std::to_string(t) + " line " + std::to_string(i));
      if (i % 10 == 0) expected.push_back("sys t" + std::to_string(t) + " " + std::to_string(i));
    }
    // The order between threads is not fixed, so each thread's records are picked out by id and
    // only their own sequence is compared.
    for (const Record& r : got)
      if (r.ThreadID == ids[t]) seen.push_back(r.Msg);
    EXPECT_EQ(seen, expected);
  }
}

// Property changes while other threads log: delivered lines are whole, nothing is torn.
TEST_F(LoggerTest, PropertyChangesWhileLogging) {
  std::atomic<bool> stop {false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&stop, t, this] {
      for (int i = 0; !stop; ++i) {
        Lib(nullptr, AV_LOG_WARNING, "lib ");
        Lib(nullptr, AV_LOG_WARNING, "%d %d\n", t, i);
        logger->Log(nullptr, llWarning, "sys %d %d", t, i);
      }
    });
  }
  const TLogEvent handler = logger->OnLog();
  // The periods 3, 2, 5 and 4 repeat together after 60 rounds, so 300 rounds pass through each
  // combination five times. Round 299 is odd and leaves the flags at 1, so they need no restoring
  // below.
  for (int round = 0; round < 300; ++round) {
    logger->SetActive(round % 3 != 0);
    logger->SetLogFlags(round % 2);
    logger->SetOnLog(round % 5 == 0 ? TLogEvent() : handler);
    logger->SetLogLevel(round % 4 == 0 ? llError : llInfo);
  }
  logger->SetActive(true);
  logger->SetOnLog(handler);
  logger->SetLogLevel(llInfo);
  const std::size_t before = Records().size();
  // Both threads still deliver once everything is back on (no lost state, no dead-lock).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);  // generous
  while (Records().size() < before + 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Taken before the threads are stopped but asserted after the joins, so a failure is reported
  // with no thread still running.
  const bool delivering = Records().size() >= before + 10;
  stop = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_TRUE(delivering) << "no line was delivered after the properties were restored";
  // Fragments dropped while the logger was inactive leave lines without their start ("3 17") or
  // with a start repeated ("lib lib 1 9"); anything else would be a torn or corrupted line.
  const std::regex whole(R"((lib )*\d \d+|sys \d \d+)");
  for (const Record& r : Records()) EXPECT_TRUE(std::regex_match(r.Msg, whole)) << r.Msg;
}

}  // namespace
}  // namespace vantor
