// One stored stream in, the whole file or nothing out.
#include "brotli_stream.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes compress(const Bytes& input) {
  Bytes out(BrotliEncoderMaxCompressedSize(input.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, input.size(), input.data(), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(BrotliDecompress, GivesTheWholeContent) {
  // A highly repetitive input expands far beyond the stored size, so the
  // buffer has to grow several times.
  const Bytes repetitive(200'000, 'a');
  Bytes mixed;
  for (int i = 0; i < 5000; ++i) mixed.push_back(static_cast<std::uint8_t>(i * 7919 % 251));
  for (const Bytes& plain : {Bytes{}, Bytes{'x'}, repetitive, mixed}) {
    SCOPED_TRACE(plain.size());
    const auto out = zorv_mivo::brotli_decompress(compress(plain));
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, plain);
  }
}

TEST(BrotliDecompress, RefusesBrokenStreams) {
  const Bytes plain(3000, 'q');
  const Bytes stream = compress(plain);
  Bytes truncated(stream.begin(), stream.end() - 1);
  Bytes trailing = stream;
  trailing.push_back(0);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty input", {}},
      {"truncated", truncated},
      {"trailing byte", trailing},
      {"garbage", Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& c : cases) EXPECT_FALSE(zorv_mivo::brotli_decompress(c.bytes).has_value()) << c.name;
}

}  // namespace
