/*
 * Tests raising, frames and handling through the public functions. The fixture's boxes member
 * records every report box shown and supplies scripted answers. Each test works on the
 * thread-local record of the test thread, and most end with bl_try_catch so that no error stays
 * pending. The expected texts come from the file and general tables.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/errtab.h"
#include "base/report.h"
#include "base/test_boxes.h"
#include "platform/window/msgbox.h"

namespace {

class ErrorTest : public ::testing::Test {
 protected:
  ScriptedBoxes boxes;
  // Taken on the test thread; a std::thread must call bl_error_block itself to reach its own
  // record.
  ErrorBlock* block = bl_error_block();
};

TEST_F(ErrorTest, RaiseOfZeroDoesNothing) {
  // A marker showing that a zero raise leaves the argument alone.
  block->argument = 7;
  EXPECT_EQ(bl_raise(0), 0);
  EXPECT_EQ(bl_raise_arg(0, "x"), 0);
  EXPECT_EQ(block->code, 0);
  EXPECT_EQ(block->argument, 7u);
  EXPECT_TRUE(boxes.shown.empty());
}

// The frame takes the error after the text lookup but before the hooks, so the text is filled in
// and no box appears.
TEST_F(ErrorTest, FrameTakesRaiseWithArgumentAndShowsNothing) {
  const char* name = "pic/missing.bmp";
  bool after_raise = false;
  int32_t r = bl_try([&] {
    bl_raise_arg(BL_E_OPEN, name);
    after_raise = true;
  });
  EXPECT_EQ(r, BL_E_OPEN);
  // The raise throws, so the body's next line never runs.
  EXPECT_FALSE(after_raise);
  EXPECT_EQ(block->code, BL_E_OPEN);
  EXPECT_EQ(block->argument, reinterpret_cast<uintptr_t>(name));
  EXPECT_STREQ(block->text, "Can't open file 'pic/missing.bmp'");
  EXPECT_EQ(block->frame, nullptr);
  EXPECT_TRUE(boxes.shown.empty());

  // A drive value that lets the test check that bl_try_catch resets it to 0xFF.
  block->drive = 3;
  EXPECT_EQ(bl_try_catch(), 0);
  EXPECT_EQ(block->code, 0);
  EXPECT_EQ(block->argument, 0u);
  EXPECT_EQ(block->drive, 0xFF);
}

TEST_F(ErrorTest, JumpRunsDestructorsOfAbandonedScopes) {
  struct Guard {
    int* count;
    ~Guard() { ++*count; }
  };
  int destroyed = 0;
  auto deep = [&] {
    Guard g{&destroyed};
    bl_raise(BL_E_DATA);
  };
  EXPECT_EQ(bl_try([&] {
              Guard g{&destroyed};
              deep();
            }),
            BL_E_DATA);
  // One guard in the body and one in deep both run their destructors as BlFrameJump unwinds.
  EXPECT_EQ(destroyed, 2);
  bl_try_catch();
}

TEST_F(ErrorTest, NestedFramesAndReraise) {
  const char* name = "a.cfg";
  int inner_code = 0;
  int32_t outer = bl_try([&] {
    TryFrame inner;
    EXPECT_EQ(block->frame, &inner);
    inner_code = inner.run([&] { bl_raise_arg(BL_E_READ, name); });
    // After run, the inner frame is out of the chain, so the reraise below reaches the outer frame
    // with the same argument.
    EXPECT_FALSE(inner.linked());
    bl_reraise();
    ADD_FAILURE() << "reraise returned";
  });
  EXPECT_EQ(inner_code, BL_E_READ);
  EXPECT_EQ(outer, BL_E_READ);
  EXPECT_EQ(block->argument, reinterpret_cast<uintptr_t>(name));
  EXPECT_EQ(block->frame, nullptr);
  bl_try_catch();
  EXPECT_EQ(bl_reraise(), 0);  // nothing pending any more
}

TEST_F(ErrorTest, CatchBranchMayLinkAFallbackFrame) {
  // The first error is not cleared; the catch branch links a new frame, which takes a second
  // error.
  int32_t r = bl_try([&] { bl_raise(BL_E_OPEN); });
  ASSERT_EQ(r, BL_E_OPEN);
  int32_t again = bl_try([&] { bl_raise(BL_E_DATA); });
  EXPECT_EQ(again, BL_E_DATA);
  bl_try_catch();
  EXPECT_EQ(block->frame, nullptr);
}

// Returns before run, so only the destructor unlinks the frame.
int32_t leave_early(bool early) {
  TryFrame frame;
  if (early) return 1;
  return frame.run([] {});
}

TEST_F(ErrorTest, FrameLeftByEarlyReturnOrForeignExceptionIsUnlinked) {
  EXPECT_EQ(leave_early(true), 1);
  EXPECT_EQ(block->frame, nullptr);
  // run catches only BlFrameJump; the runtime_error passes through, and the destructor unlinks the
  // frame.
  EXPECT_THROW(bl_try([] { throw std::runtime_error("other"); }), std::runtime_error);
  EXPECT_EQ(block->frame, nullptr);
  // With no frame left, a severity-4 error goes to the report box.
  EXPECT_EQ(bl_raise(BL_E_DATA), BL_ANSWER_IGNORE);
  // One box was shown; the raise above expects Ignore although no answer was scripted.
  EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(ErrorTest, WithoutFrameWarningsShowNothingAndErrorsAreReported) {
  // "Number overflow" is a warning entry, so neither a box nor a message appears, and the raise
  // returns the code.
  EXPECT_EQ(bl_raise(BL_E_NUMBER_OVERFLOW), BL_E_NUMBER_OVERFLOW);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(block->severity, BL_SEVERITY_WARNING);

  // A scripted Retry makes the raise return BL_ANSWER_RETRY instead of the code.
  boxes.answer(IDRETRY);
  EXPECT_EQ(bl_raise(BL_E_DATA), BL_ANSWER_RETRY);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_NE(boxes.shown[0].text.find("Data error"), std::string::npos);
  EXPECT_EQ(bl_break_on_retry(BL_ANSWER_RETRY), BL_ANSWER_RETRY);  // no debugger: goes on

  // The Retry of the earlier box does not stick to a later raise.
  EXPECT_EQ(bl_raise(BL_E_NUMBER_OVERFLOW), BL_E_NUMBER_OVERFLOW);
  EXPECT_EQ(block->answer, 0);
}

TEST_F(ErrorTest, ErrorPrintfRaisesTheFormattedMessage) {
  // Inside a frame, the formatted text stays in the record and the code is BL_E_MESSAGE.
  int32_t r = bl_try([] { bl_error_printf(BL_SEVERITY_ERROR, "Unknow palette kind: %d", 5); });
  EXPECT_EQ(r, BL_E_MESSAGE);
  EXPECT_STREQ(block->text, "Unknow palette kind: 5");
  EXPECT_EQ(block->severity, BL_SEVERITY_ERROR);
  bl_try_catch();

  boxes.answer(IDIGNORE);
  // Without a frame, the message reaches the report box, which shows it on a line of its own.
  EXPECT_EQ(bl_error_printf(BL_SEVERITY_ERROR, "imgCTy::Fill: This is not impelmetned yet"),
            BL_ANSWER_IGNORE);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].caption, "Error Message");
  EXPECT_NE(boxes.shown[0].text.find("\nimgCTy::Fill: This is not impelmetned yet\n"),
            std::string::npos);
}

TEST_F(ErrorTest, WithoutHandlerRaiseOnlyRecordsOrJumps) {
  // With no handler no text is looked up, yet the frame still takes the raise through the throw in
  // bl_dispatch_error.
  bl_set_error_handler(nullptr);
  EXPECT_EQ(bl_raise(BL_E_DATA), BL_E_DATA);
  EXPECT_EQ(block->code, BL_E_DATA);
  EXPECT_EQ(block->text, nullptr);
  EXPECT_EQ(bl_try([] { bl_raise(BL_E_OPEN); }), BL_E_OPEN);
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ErrorTest, NoJumpControlBitLetsTheErrorBeReported) {
  // NO_JUMP keeps the frame from taking the error: the box is shown, the raise returns and the
  // body ends, so run returns 0.
  block->control = BL_CONTROL_NO_JUMP;
  int32_t r = bl_try([] { EXPECT_EQ(bl_raise(BL_E_DATA), BL_ANSWER_IGNORE); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(boxes.shown.size(), 1u);
}

// A table whose callback refuses the text of one code.
int32_t refuse(uint8_t, int32_t code, const char*) { return code == -300 ? 0 : 1; }
// Ends with a code-0 entry that has no text, so this table offers no fallback.
const ErrorEntry kRefusing[] = {{-300, 4, "refused", nullptr}, {0, 0, nullptr, nullptr}};
// Added in front of the chain by the test below, so -300 is found here, and refuse returns 0 for
// it, which makes bl_error_text return null.
ErrorTable g_refusing{nullptr, 0x3803, 0, kRefusing, refuse};

TEST_F(ErrorTest, RefusedTextEndsTheHandlerWithControlRestored) {
  bl_add_error_table(&g_refusing);
  EXPECT_EQ(bl_raise(-300), -300);
  EXPECT_TRUE(boxes.shown.empty());
  // ControlRestore put the bits back on the handler's early return; the frame still takes the next
  // error.
  EXPECT_EQ(block->control, 0);  // later raises are handled again
  EXPECT_EQ(bl_try([] { bl_raise(BL_E_DATA); }), BL_E_DATA);
  bl_try_catch();
}

int32_t g_nested_printf = 0;
void raise_from_report_hook(ErrorBlock*) {
  // Both calls run inside the handler, so they return their codes without changing the record.
  bl_raise_arg(BL_E_WRITE, "other");
  g_nested_printf = bl_error_printf(BL_SEVERITY_ERROR, "second %d", 2);
}

TEST_F(ErrorTest, RaiseInsideHandlerLeavesTheReportedRecordAlone) {
  bl_set_report_hook(raise_from_report_hook);
  const char* name = "first.bin";
  EXPECT_EQ(bl_raise_arg(BL_E_OPEN, name), BL_E_OPEN);
  EXPECT_EQ(block->code, BL_E_OPEN);
  EXPECT_EQ(block->argument, reinterpret_cast<uintptr_t>(name));
  EXPECT_STREQ(block->text, "Can't open file 'first.bin'");
  EXPECT_EQ(block->control, 0);
  EXPECT_EQ(g_nested_printf, BL_E_MESSAGE);

  // A formatted report keeps its own text too, though it sits in the
  // buffer that the hook's message would be formatted into.
  EXPECT_EQ(bl_error_printf(BL_SEVERITY_ERROR, "first %d", 1), BL_E_MESSAGE);
  EXPECT_STREQ(block->text, "first 1");
  EXPECT_STREQ(bl_message_buffer(), "first 1");
}

TEST_F(ErrorTest, MessageHookGetsErrorsNoFrameTakes) {
  static std::string seen;
  seen.clear();
  bl_set_message_hook([](ErrorBlock*, const char* text) { seen = text; });
  bl_raise(BL_E_NUMBER_OVERFLOW);
  EXPECT_EQ(seen, "Number overflow");
  seen.clear();
  // The frame jumps before the hook is reached.
  bl_try([] { bl_raise(BL_E_DATA); });
  EXPECT_EQ(seen, "");  // a frame took it
  bl_try_catch();
}

TEST_F(ErrorTest, FramesAndPendingErrorsArePerThread) {
  int32_t other = 0;
  int32_t r = bl_try([&] {
    // The new thread has its own record: no frame, its own pending code, and its raise is taken by
    // its own frame.
    std::thread t([&] {
      EXPECT_EQ(bl_error_block()->frame, nullptr);
      other = bl_try([] { bl_raise(BL_E_READ); });
      EXPECT_EQ(bl_error_block()->code, BL_E_READ);
      bl_try_catch();
    });
    t.join();
    // The other thread's error did not reach this thread's record.
    EXPECT_EQ(block->code, 0);
    bl_raise(BL_E_DATA);
  });
  EXPECT_EQ(other, BL_E_READ);
  EXPECT_EQ(r, BL_E_DATA);
  bl_try_catch();
}

TEST_F(ErrorTest, ProgramNameIsTheExecutableWithoutDirectory) {
  // The name comes from the test executable's file, without directory or extension.
  EXPECT_STREQ(bl_program_name(), "base_tests");
  EXPECT_STREQ(bl_error_program_name(), "base_tests");
  EXPECT_LE(std::strlen(bl_program_name()), 31u);
}

}  // namespace
