// The serialisation buffer and the registry of creators.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "base/error.h"
#include "engine/image/img_row.h"
#include "engine/image/rwobj.h"
#include "engine/image/test_img.h"

namespace {

TEST(RwBuffer, GrowsByTheWriteAndTenMebibytes) {
  RwBuffer buf;
  EXPECT_EQ(rw_write_u32(&buf, 0x04030201), 4);
  // 0 + 4 + 10485760.
  EXPECT_EQ(buf.capacity, 10485764);
  uint8_t* data = buf.data;
  // end 8 stays below capacity, so the buffer neither grows nor moves.
  EXPECT_EQ(rw_write_u32(&buf, 0x08070605), 8);
  EXPECT_EQ(buf.capacity, 10485764);
  EXPECT_EQ(buf.data, data);
  EXPECT_EQ(buf.size, 8);
  EXPECT_EQ(std::vector<uint8_t>(buf.data, buf.data + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

  // A write that would exactly fill the buffer grows it too.
  std::vector<uint8_t> fill(size_t(buf.capacity - buf.position), 0xAB);
  // end equals capacity exactly, which still triggers growth: 10485764 + 10485756 + 10485760.
  rw_write(&buf, fill.data(), uint32_t(fill.size()));
  EXPECT_EQ(buf.capacity, 10485764 + int32_t(fill.size()) + 10485760);
  // Byte 8 is the first byte of the fill, after the two words.
  EXPECT_EQ(buf.data[8], 0xAB);
}

TEST(RwBuffer, WritingBeforeTheEndKeepsTheSize) {
  RwBuffer buf;
  rw_write_u32(&buf, 1);
  rw_write_u32(&buf, 2);
  buf.position = 0;
  // Overwrites the first word; size stays 8 because it only rises.
  rw_write_u32(&buf, 7);
  EXPECT_EQ(buf.size, 8);
  buf.Rewind();
  EXPECT_EQ(rw_read_u32(&buf), 7u);
  EXPECT_EQ(rw_read_u32(&buf), 2u);
}

TEST(RwBuffer, ReadingPastTheEndRaisesAndReadsNothing) {
  RaiseLog log;
  RwBuffer buf;
  const uint8_t three[3] = {1, 2, 3};
  rw_write(&buf, three, 3);
  buf.Rewind();
  uint32_t v = 0xDEADBEEF;
  // Only three bytes are valid, so the four-byte read fails and raises once.
  EXPECT_FALSE(rw_read_u32(&buf, &v));
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(buf.position, buf.size);
  EXPECT_EQ(log.codes(), std::vector<int32_t>{BL_E_DATA});

  // Inside a try frame the raise resumes the frame.
  buf.Rewind();
  // With the try frame, the recording handler throws to the frame, and the test expects the
  // frame's code to be returned.
  const int32_t code = bl_try([&] { rw_read_u32(&buf); });
  EXPECT_EQ(code, BL_E_DATA);
}

TEST(RwObj, RegistryKeepsTheLaterCreator) {
  EXPECT_NE(rwObjCTy::FindFactory("imgRowCTy"), nullptr);
  EXPECT_NE(rwObjCTy::FindFactory("rwObjCTy"), nullptr);
  EXPECT_EQ(rwObjCTy::FindFactory("nothing"), nullptr);

  // Lambdas without captures convert to rwObjCreator, so they can be registered.
  auto first = []() -> rwObjCTy* { return nullptr; };
  auto second = []() -> rwObjCTy* { return rwObjCTy::Create(); };
  EXPECT_TRUE(rwObjCTy::RegisterFactory("testObj", first));
  EXPECT_TRUE(rwObjCTy::RegisterFactory("testObj", second));
  EXPECT_EQ(rwObjCTy::FindFactory("testObj"), static_cast<rwObjCreator>(second));

  // Calls the registered creator; the test expects an object whose ClassName is the registered
  // name.
  std::unique_ptr<rwObjCTy> img(rwObjCTy::FindFactory("imgRowCTy")());
  EXPECT_STREQ(img->ClassName(), "imgRowCTy");
  std::unique_ptr<rwObjCTy> root(rwObjCTy::FindFactory("rwObjCTy")());
  EXPECT_STREQ(root->ClassName(), "rwObjCTy");
}

}  // namespace
