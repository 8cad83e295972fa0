#include "base/errtab.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "base/test_boxes.h"

namespace {

class ErrorTextTest : public ::testing::Test {
 protected:
  ScriptedBoxes boxes;
  ErrorBlock* block = bl_error_block();
};

// Raises inside a frame so that the handler looks the text up as it would
// for a real error, with the argument and drive as given.
struct Case {
  int32_t code;
  const char* argument;
  uint8_t drive;
  const char* text;
  uint8_t severity;
};

TEST_F(ErrorTextTest, TextsThroughTheLibraryTables) {
  const Case cases[] = {
      {BL_E_OPEN, "data/bkg.jpg", 0xFF, "Can't open file 'data/bkg.jpg'", 4},
      {BL_E_OPEN, nullptr, 0xFF, "Can't open file", 4},
      {BL_E_CREATE, "shot_1.bmp", 0xFF, "Can't create file 'shot_1.bmp'", 4},
      {BL_E_SEEK, "x", 0xFF, "File 'x' seek error", 4},
      {BL_E_WRITE_PROTECTED, "a", 0xFF, "Device is write protected", 4},
      {BL_E_WRITE_PROTECTED, nullptr, 2, "Device 'C' is write protected", 4},
      {BL_E_DISK_FULL, nullptr, 0, "Disk 'A' is full", 4},
      {BL_E_PATH_NOT_FOUND, "p", 0xFF, "Path or device not found", 4},
      {BL_E_NO_MEMORY, nullptr, 0xFF, "No memory", 4},
      {BL_E_BAD_ARGUMENT, nullptr, 0xFF, "Bad argument", 4},
      {BL_E_NUMBER_OVERFLOW, nullptr, 0xFF, "Number overflow", 2},
      {BL_E_PROGRAM, nullptr, 0xFF, "Program error (memory may be destroyed)", 4},
      {BL_E_BAD_INDEX, nullptr, 0xFF, "Error -4", 4},
      {-1000, "ignored", 0xFF, "Error -1000", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    *block = ErrorBlock{};
    block->drive = c.drive;
    int32_t r = bl_try([&] { bl_raise_arg(c.code, c.argument); });
    EXPECT_EQ(r, c.code);
    ASSERT_NE(block->text, nullptr);
    EXPECT_STREQ(block->text, c.text);
    EXPECT_EQ(block->severity, c.severity);
    bl_try_catch();
  }
  EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ErrorTextTest, CallerBufferAndPlainEntries) {
  char buf[BL_MESSAGE_SIZE];
  uint8_t severity = 0;
  block->severity = 0;
  const char* t = bl_error_text(buf, nullptr, BL_E_DATA, 0, &severity);
  EXPECT_EQ(t, buf);
  EXPECT_STREQ(buf, "Data error");
  EXPECT_EQ(severity, 4);
  // Without a buffer an entry without arguments is returned as it stands.
  const char* plain = bl_error_text(nullptr, nullptr, BL_E_DATA, 0, nullptr);
  EXPECT_STREQ(plain, "Data error");
  EXPECT_NE(plain, bl_message_buffer());
}

const ErrorEntry kShadow[] = {
    {BL_E_OPEN, 4, "shadowed open", nullptr},
    {0, 0, nullptr, nullptr},
};
const ErrorEntry kStopper[] = {
    {-501, 2, "only here", nullptr},
    {BL_E_STOP, 0, nullptr, nullptr},
    {0, 4, "stopper default", nullptr},
};
const ErrorEntry kNoDefaultStopper[] = {
    {BL_E_STOP, 0, nullptr, nullptr},
    {0, 0, nullptr, nullptr},
};
const ErrorEntry kFallbackOnly[] = {
    {-502, 4, "other language", nullptr},
    {0, 0, nullptr, nullptr},
};

TEST_F(ErrorTextTest, ChainOrderShadowingStopAndFallback) {
  char buf[BL_MESSAGE_SIZE];
  // A lookup outside a raise: no severity given, so entries are chosen by needs.
  auto text = [&](ErrorTable* chain, int32_t code, uint8_t* severity = nullptr) {
    block->severity = 0;
    return std::string(bl_error_text(buf, chain, code, 0, severity));
  };
  ErrorTable shadow{bl_error_tables(), 0x3803, 0, kShadow, nullptr};
  EXPECT_EQ(text(&shadow, BL_E_OPEN), "shadowed open");
  EXPECT_EQ(text(&shadow, BL_E_CREATE), "Can't create file");

  // -96 hides the tables behind it; its own default is still used.
  ErrorTable stopper{bl_error_tables(), 0x3803, 0, kStopper, nullptr};
  uint8_t severity = 0;
  EXPECT_EQ(text(&stopper, -501, &severity), "only here");
  EXPECT_EQ(severity, 2);
  EXPECT_EQ(text(&stopper, BL_E_DATA), "stopper default");

  // Nothing found and no default in reach: the empty text.
  ErrorTable blind{bl_error_tables(), 0x3803, 0, kNoDefaultStopper, nullptr};
  buf[0] = 'x';
  EXPECT_EQ(text(&blind, BL_E_DATA), "");
  EXPECT_EQ(buf[0], '\0');

  // A table of another language is searched only in the second pass, and
  // only when it is marked as a fallback.
  ErrorTable foreign{bl_error_tables(), 0x3007, 0, kFallbackOnly, nullptr};
  EXPECT_EQ(text(&foreign, -502).rfind("Error ", 0), 0u);
  foreign.language = 0x3007 | BL_TABLE_FALLBACK;
  EXPECT_EQ(text(&foreign, -502), "other language");
}

TEST_F(ErrorTextTest, EmptyTextIsReportedAsAnError) {
  static const ErrorEntry kEmpty[] = {{-7, 2, "", nullptr}, {0, 0, nullptr, nullptr}};
  static ErrorTable empty{nullptr, 0x3803, 0, kEmpty, nullptr};
  bl_add_error_table(&empty);
  bl_add_error_table(&empty);  // linking again must not make the chain a loop
  EXPECT_EQ(bl_error_tables(), &empty);
  int tables = 0;
  for (ErrorTable* t = bl_error_tables(); t && tables < 100; t = t->next) ++tables;
  EXPECT_LT(tables, 10);
  EXPECT_EQ(bl_raise(-7), BL_ANSWER_IGNORE);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].caption, "Error Message");
}

TEST_F(ErrorTextTest, FormattingFailureInsideLookupDoesNotReachTheCaller) {
  static const ErrorEntry kBroken[] = {{-503, 4, "needs %d and %f", nullptr}, {0, 0, nullptr, nullptr}};
  ErrorTable broken{bl_error_tables(), 0x3803, 0, kBroken, nullptr};
  char buf[BL_MESSAGE_SIZE];
  block->code = BL_E_DATA;
  EXPECT_STREQ(bl_error_text(buf, &broken, -503, 0, nullptr), "needs  and ");
  EXPECT_EQ(block->code, BL_E_DATA);
}

}  // namespace
