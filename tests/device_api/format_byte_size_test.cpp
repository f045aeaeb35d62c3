// devinfo's byte counts.
#include <gtest/gtest.h>

#include "format_byte_size.h"

namespace {

// Below 1024 only the byte count is printed. From 1024 up, the count is scaled by powers of 1024
// to the largest unit it reaches and printed with six decimals, followed by the exact count in
// brackets. So 1048575 stays in kB, as 1048575/1024 = 1023.999023.
TEST(DevinfoFormatByteSize, Units) {
  const struct {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.000000 kB [1024 B]"},
      {1536, "1.500000 kB [1536 B]"},
      {1048575, "1023.999023 kB [1048575 B]"},
      {1048576, "1.000000 MB [1048576 B]"},
      {3221225472, "3.000000 GB [3221225472 B]"},
      {17179869184, "16.000000 GB [17179869184 B]"},
  };
  for (const auto& c : cases) EXPECT_EQ(devinfo::formatByteSize(c.bytes), c.text) << c.bytes;
}

} // namespace
