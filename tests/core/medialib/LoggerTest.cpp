/*
 * Checks how log messages get from TFFLogger's own calls, from the callback fed by hand and from
 * av_log through the installed hook to the OnLog handler. A test makes a local logger, which is
 * the current one while it lives, and where deliveries matter a TCollector records them. With
 * TriggerEventInMainThread off, the results can be checked right after the call. With it on, the
 * main thread has to pump its pending calls before anything is recorded, so those tests wait with
 * WaitWhilePumping before they join their workers.
 */
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "MediaLibs.h"
#include "medialib/FFApi.h"
#include "medialib/FFLogger.h"
#include "medialib/MainThread.h"

using namespace std::chrono_literals;

namespace {

struct TDelivery {
  const void* sender;
  std::uint32_t thread;
  TLogLevel level;
  std::string msg;
  bool onMain;
};

// Collects deliveries of a logger (guarded: handlers may run on several threads).
struct TCollector {
  std::mutex mutex;
  std::vector<TDelivery> items;
  void Attach(TFFLogger& logger) {
    // The handler keeps a bare pointer to this collector, so nothing may be logged once the
    // collector is gone. Attaching again replaces the handler, so a message is still recorded
    // once.
    logger.OnLog = [this](const void* s, std::uint32_t t, TLogLevel l, const std::string& m) {
      std::lock_guard lock(mutex);
      // IsMainThread is asked inside the handler and tells where the handler runs, while t is the
      // thread id the logger passes on. For a worker's line delivered on the main thread the two
      // describe different threads.
      items.push_back({s, t, l, m, IsMainThread()});
    };
  }
  std::size_t Size() {
    std::lock_guard lock(mutex);
    return items.size();
  }
};

// Feeds the hook as FFmpeg's av_log would.
void FeedHook(void* ctx, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FFmpegLogCallback(ctx, level, format, args);
  va_end(args);
}

const char* TestItemName(void*) { return "tst"; }
const AVClass* TestClass() {
  // FFmpeg contexts hold a pointer to their class, so it has to outlive them; a static local also
  // makes both test contexts share one.
  static const AVClass cls = [] {
    AVClass c{};
    c.class_name = "tst";
    c.item_name = TestItemName;
    c.version = LIBAVUTIL_VERSION_INT;
    return c;
  }();
  return &cls;
}
struct TTestContext {
  // FFmpeg takes the first member of a logging context as its AVClass pointer, so this field must
  // stay first.
  const AVClass* cls = TestClass();
};

}  // namespace

TEST(FFLogger, LevelTables) {
  // Numbers between two levels are covered too: 20 lies between error (16) and warning (24) and
  // counts as error, -1 counts as panic, and anything from 48 up stays debug.
  const struct {
    int number;
    TLogLevel level;
  } fromFFmpeg[] = {{-100, llQuiet}, {-9, llQuiet}, {-8, llQuiet}, {-1, llPanic},   {0, llPanic},
                    {8, llFatal},    {16, llError}, {20, llError}, {24, llWarning}, {32, llInfo},
                    {40, llVerbose}, {48, llDebug}, {56, llDebug}, {1000, llDebug}};
  for (const auto& c : fromFFmpeg) EXPECT_EQ(LogLevelFromFFmpeg(c.number), c.level) << c.number;
  const int toFFmpeg[] = {-8, 0, 8, 16, 24, 32, 40, 48};
  // The level itself is the index into the table, so this relies on the enumerators running from
  // llQuiet = 0 to llDebug = 7 without gaps.
  for (int l = llQuiet; l <= llDebug; ++l) EXPECT_EQ(LogLevelToFFmpeg(TLogLevel(l)), toFFmpeg[l]);

  TFFLogger logger;
  // Names match in any letter case. A text that is a number is taken on FFmpeg's scale, not as an
  // enumerator: "20" gives llError. A leading blank is allowed.
  const struct {
    const char* text;
    TLogLevel level;
  } names[] = {{"QUIET", llQuiet},     {"panic", llPanic},     {"Fatal", llFatal}, {"error", llError},
               {"warning", llWarning}, {"verbose", llVerbose}, {"debug", llDebug}, {"info", llInfo},
               {"20", llError},        {"-8", llQuiet},        {" 56", llDebug}};
  for (const auto& c : names) {
    logger.SetLogLevelByName(c.text);
    EXPECT_EQ(logger.LogLevel(), c.level) << c.text;
  }
  // Trailing letters and hexadecimal are refused, and the message quotes the input as given, so
  // the empty text leaves just the two quotes.
  for (const char* bad : {"", "loud", "12abc", "0x10"}) {
    try {
      logger.SetLogLevelByName(bad);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid integer value");
    }
  }
}

TEST(FFLogger, OneInstanceAndAutomaticLogger) {
  TFFLogger* automatic = CurrentLogger();
  ASSERT_NE(automatic, nullptr);
  EXPECT_TRUE(automatic->AutoCreated());
  {
    TFFLogger program;  // replaces the automatic one silently
    EXPECT_FALSE(program.AutoCreated());
    EXPECT_EQ(CurrentLogger(), &program);
    try {
      // The constructor throws, so no destructor runs for this object, and the first logger must
      // still be the current one afterwards.
      TFFLogger second;
      ADD_FAILURE() << "second logger accepted";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
    }
    EXPECT_EQ(CurrentLogger(), &program);
  }
  EXPECT_TRUE(CurrentLogger()->AutoCreated());
}

TEST(FFLogger, ComponentMessagesFollowTheLevelAndTheVerboseRule) {
  EnsureMediaLibraries();
  TFFLogger logger;
  logger.TriggerEventInMainThread = false;
  TCollector out;
  // Verbose is the exception to the usual order: it passes at llError, where the more severe
  // llInfo is dropped. Only llQuiet stops it here, and that stops llPanic as well.
  const struct {
    TLogLevel threshold;
    TLogLevel message;
    bool delivered;
  } cases[] = {{llError, llVerbose, true},  {llError, llInfo, false},  {llError, llError, true},
               {llQuiet, llVerbose, false}, {llQuiet, llPanic, false}, {llInfo, llDebug, false},
               {llDebug, llDebug, true},    {llInfo, llWarning, true}};
  for (const auto& c : cases) {
    logger.SetLogLevel(c.threshold);
    // One collector serves all the cases, so the count taken here is also the index of this case's
    // first delivery.
    const std::size_t before = out.Size();
    out.Attach(logger);
    logger.Log(&out, c.message, "m");
    logger.LogFmt(&out, c.message, "%s-%d", "fmt", 7);
    // Two are expected because Log and LogFmt each send one message. The assertion ends the test
    // before the indexing below could go past the end.
    ASSERT_EQ(out.Size() - before, c.delivered ? 2u : 0u) << c.threshold << " " << c.message;
    if (c.delivered) {
      EXPECT_EQ(out.items[before].sender, &out);
      EXPECT_EQ(out.items[before].level, c.message);
      EXPECT_EQ(out.items[before + 1].msg, "fmt-7");
      EXPECT_EQ(out.items[before].thread, TFFLogger::CurrentThreadId());
    }
  }
  // The level reaches FFmpeg: quiet is -8 there.
  logger.SetLogLevel(llQuiet);
  EXPECT_EQ(ff::av_log_get_level(), -8);
  EXPECT_EQ(CurrentFFmpegLogLevel(), -8);
  logger.SetLogLevel(llInfo);
  EXPECT_EQ(ff::av_log_get_level(), 32);
}

TEST(FFLogger, FFmpegLinesFromTheInstalledHook) {
  EnsureMediaLibraries();
  TFFLogger logger;
  logger.TriggerEventInMainThread = false;
  logger.InstallFFmpegHook();
  TCollector out;
  out.Attach(logger);
  ff::av_log(nullptr, AV_LOG_ERROR, "hello %d\n", 5);
  ff::av_log(nullptr, AV_LOG_DEBUG, "hidden at info\n");
  ASSERT_EQ(out.Size(), 1u);
  // The line end closes the message and is not part of the delivered text. Without a context the
  // logger itself stands as the sender.
  EXPECT_EQ(out.items[0].msg, "hello 5");
  EXPECT_EQ(out.items[0].level, llError);
  EXPECT_EQ(out.items[0].sender, &logger);
}

// Two threads send partial lines turn by turn; the main thread receives two whole lines, each
// with its own thread id and the context prefix once at its start.
TEST(FFLogger, PiecesFromTwoThreadsBecomeTwoLinesDeliveredOnTheMainThread) {
  TFFLogger logger;
  ASSERT_TRUE(logger.TriggerEventInMainThread);
  TCollector out;
  out.Attach(logger);
  TTestContext ctxA, ctxB;

  std::mutex m;
  std::condition_variable cv;
  // Counts the pieces fed so far. Worker `me` feeds piece i when turn is i * 2 + me, so the order
  // is a, b, a, b, a, b: beta's last piece waits for turn 5. Each thread's unfinished line thus
  // has to survive a piece from the other one.
  int turn = 0;
  std::uint32_t ids[2] = {};
  auto run = [&](int me, TTestContext* ctx, const char* name) {
    ids[me] = TFFLogger::CurrentThreadId();
    const char* pieces[] = {"%s-1 ", "%s-2", "\n"};
    for (int i = 0; i < 3; ++i) {
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return turn == i * 2 + me; });
      }
      // Fed without holding the lock; the turn alone keeps the other worker out until it is passed
      // on. The last format, "\n", uses no argument, and the surplus name is ignored.
      FeedHook(ctx, AV_LOG_INFO, pieces[i], name);
      {
        std::lock_guard lock(m);
        ++turn;
      }
      cv.notify_all();
    }
  };
  std::thread a(run, 0, &ctxA, "alpha");
  std::thread b(run, 1, &ctxB, "beta");
  // Pumping has to come before the joins, since the deliveries run as calls on this thread.
  EXPECT_TRUE(WaitWhilePumping([&] { return out.Size() == 2; }, 5ms, 5000ms));
  a.join();
  b.join();
  ASSERT_EQ(out.Size(), 2u);
  char prefixA[64], prefixB[64];
  std::snprintf(prefixA, sizeof prefixA, "[tst @ %p] ", static_cast<void*>(&ctxA));
  std::snprintf(prefixB, sizeof prefixB, "[tst @ %p] ", static_cast<void*>(&ctxB));
  EXPECT_EQ(out.items[0].msg, std::string(prefixA) + "alpha-1 alpha-2");
  EXPECT_EQ(out.items[0].thread, ids[0]);
  EXPECT_EQ(out.items[1].msg, std::string(prefixB) + "beta-1 beta-2");
  EXPECT_EQ(out.items[1].thread, ids[1]);
  EXPECT_NE(ids[0], ids[1]);
  for (const auto& d : out.items) {
    EXPECT_TRUE(d.onMain);
    EXPECT_EQ(d.level, llInfo);
  }

  // A component message from a worker: the worker returns only after the main thread ran it.
  std::atomic<bool> deliveredBeforeReturn{false}, done{false};
  std::thread c([&] {
    logger.Log(nullptr, llWarning, "from worker");
    // Two lines are already there, so a count of 3 right after Log returns proves that the handler
    // has run.
    deliveredBeforeReturn = out.Size() == 3;
    done = true;
  });
  // Waits for done rather than for the result, so a wrong result fails below without using up the
  // timeout.
  EXPECT_TRUE(WaitWhilePumping([&] { return done.load(); }, 5ms, 5000ms));
  c.join();
  EXPECT_TRUE(deliveredBeforeReturn);
  EXPECT_TRUE(out.items[2].onMain);
}

TEST(FFLogger, LongTextIsSplitNotOverrun) {
  TFFLogger logger;
  logger.TriggerEventInMainThread = false;
  TCollector out;
  out.Attach(logger);
  std::string text(3000, 'x');
  // A changing letter every 100 characters makes a lost or swapped piece show up in the joined
  // text; after 'z' at 2500 it starts again with 'a'.
  for (std::size_t i = 0; i < text.size(); i += 100) text[i] = char('a' + (i / 100) % 26);
  FeedHook(nullptr, AV_LOG_WARNING, "%s\n", text.c_str());
  // An unfinished long line is bounded as well.
  FeedHook(nullptr, AV_LOG_WARNING, "%s", text.c_str());
  FeedHook(nullptr, AV_LOG_WARNING, "\n");
  std::string joined;
  for (const auto& d : out.items) {
    EXPECT_LE(d.msg.size(), 2047u);
    joined += d.msg;
  }
  // Each 3000-character line exceeds the 2047 limit and takes two pieces, hence four deliveries
  // whose texts join without gap or line end.
  EXPECT_EQ(joined, text + text);
  EXPECT_EQ(out.items.size(), 4u);

  // A component message is not split: the same 3000 characters arrive in one delivery.
  logger.Log(nullptr, llError, text);
  EXPECT_EQ(out.items.back().msg, text);
}
