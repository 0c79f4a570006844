#include "model/Buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A medium that hands out scripted reads (an empty entry means "nothing yet")
// and then reports the end; every write is recorded.
class ScriptedBuffer : public Buffer {
 public:
  std::deque<Bytes> reads;
  std::vector<uint32_t> maxAsked;
  std::vector<Bytes> writes;

  int ReadRaw(char* data, uint32_t max) override {
    maxAsked.push_back(max);
    if (reads.empty()) return -1;
    Bytes& next = reads.front();
    if (next.empty()) {
      reads.pop_front();
      return 0;
    }
    uint32_t n = next.size() < max ? static_cast<uint32_t>(next.size()) : max;
    std::memcpy(data, next.data(), n);
    next.erase(next.begin(), next.begin() + n);
    if (next.empty()) reads.pop_front();
    return static_cast<int>(n);
  }
  int WriteRaw(const char* data, uint32_t count) override {
    writes.emplace_back(data, data + count);
    return 1;
  }
  Bytes Written() const {
    Bytes all;
    for (const Bytes& w : writes) all.insert(all.end(), w.begin(), w.end());
    return all;
  }
};

Bytes Sequence(size_t n, unsigned char start = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(start + i);
  return b;
}

TEST(BufferTest, IntegerWritesInBothByteOrders) {
  struct Case {
    ByteOrder order;
    Bytes expected;
  };
  const Case cases[] = {
      {LittleEndian, {0x34, 0x12, 0x44, 0x33, 0x22, 0x11}},
      {BigEndian, {0x12, 0x34, 0x11, 0x22, 0x33, 0x44}},
      {static_cast<ByteOrder>(0), {0x12, 0x34, 0x11, 0x22, 0x33, 0x44}},  // not 1: big
  };
  for (const Case& c : cases) {
    ScriptedBuffer b;
    b.OutEndian = c.order;
    b.WriteUInt16(0x1234).WriteUInt32(0x11223344);
    EXPECT_EQ(b.OutSize, 6u);
    EXPECT_TRUE(b.Flush());
    EXPECT_EQ(b.Written(), c.expected) << c.order;
    EXPECT_EQ(b.OutSize, 0u);
  }
}

TEST(BufferTest, IntegerReadsInBothByteOrders) {
  struct Case {
    ByteOrder order;
    uint16_t u16;
    uint32_t u32;
  };
  const Case cases[] = {{LittleEndian, 0x0201, 0x06050403}, {BigEndian, 0x0102, 0x03040506}};
  for (const Case& c : cases) {
    ScriptedBuffer b;
    b.InEndian = c.order;
    b.reads = {{0x01}, {0x02, 0x03, 0x04}, {0x05, 0x06}};  // values split across reads
    uint16_t v16 = 0;
    uint32_t v32 = 0;
    b.ReadUInt16(v16).ReadUInt32(v32);
    EXPECT_EQ(v16, c.u16);
    EXPECT_EQ(v32, c.u32);
    EXPECT_EQ(b.InSize, 0u);
  }
}

TEST(BufferTest, ShortIntegerReadCountsMissingBytesAsZero) {
  ScriptedBuffer little;
  little.reads = {{0xAB}};
  uint16_t v = 0xFFFF;
  little.ReadUInt16(v);
  EXPECT_EQ(v, 0x00AB);

  ScriptedBuffer big;
  big.InEndian = BigEndian;
  big.reads = {{0x01, 0x02, 0x03}};
  uint32_t w = 0xFFFFFFFF;
  big.ReadUInt32(w);
  EXPECT_EQ(w, 0x01020300u);

  ScriptedBuffer none;
  none.ReadUInt32(w);
  EXPECT_EQ(w, 0u);
}

TEST(BufferTest, FillIsBoundedAndWaitsOutEmptyReads) {
  ScriptedBuffer b;
  b.reads = {{}, {}, Sequence(20000)};
  EXPECT_TRUE(b.Fill());
  EXPECT_EQ(b.maxAsked, (std::vector<uint32_t>{10240, 10240, 10240}));
  EXPECT_EQ(b.InSize, 10240u);
  EXPECT_EQ(b.Incoming.GetSize(), 1u);
  EXPECT_EQ(b.Incoming.Get(0)->Size, 10240u);  // one chunk of exactly what was read

  b.BreakSize = 100;
  EXPECT_TRUE(b.Fill());
  EXPECT_EQ(b.maxAsked.back(), 100u);
  EXPECT_EQ(b.InSize, 10340u);
  EXPECT_EQ(b.Incoming.GetSize(), 2u);

  b.BreakSize = 0;  // cannot be met: fails at once instead of asking for ever
  size_t asked = b.maxAsked.size();
  EXPECT_FALSE(b.Fill());
  EXPECT_EQ(b.maxAsked.size(), asked);
}

TEST(BufferTest, ReadBytesAcrossChunksAndFailureKeepsTheInput) {
  ScriptedBuffer b;
  b.BreakSize = 4;
  b.reads = {Sequence(6)};
  Bytes out(10, 0xEE);
  EXPECT_FALSE(b.ReadBytes(out.data(), 10));  // medium ends after 6
  EXPECT_EQ(b.InSize, 6u);
  EXPECT_EQ(out, Bytes(10, 0xEE));
  EXPECT_FALSE(b.ReadBytes(out.data(), 0));
  EXPECT_EQ(b.InSize, 6u);

  ASSERT_TRUE(b.ReadBytes(out.data(), 5));  // spans the 4- and 2-byte chunks
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), Sequence(5));
  ASSERT_TRUE(b.ReadBytes(out.data(), 1));
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(b.InSize, 0u);
  EXPECT_FALSE(b.ReadBytes(out.data(), 1));
}

TEST(BufferTest, LargeReadGoesStraightToTheDestinationAndStaysExact) {
  // A value far larger than one fill: the queued bytes first, then the medium
  // directly, never asking past the value or past BreakSize.
  ScriptedBuffer b;
  b.BreakSize = 30000;
  b.reads = {Sequence(7), {}, Sequence(99993, 7), Sequence(5, 100)};
  ASSERT_TRUE(b.Fill());
  Bytes out(100000, 0xEE);
  ASSERT_TRUE(b.ReadBytes(out.data(), 100000));
  EXPECT_EQ(out, Sequence(100000));
  for (uint32_t max : b.maxAsked) EXPECT_LE(max, 30000u);
  EXPECT_EQ(b.InSize, 0u);
  unsigned char next = 0;
  ASSERT_TRUE(b.ReadBytes(&next, 1)) << "the bytes after the value are still there";
  EXPECT_EQ(next, static_cast<unsigned char>(100));

  // The medium ends inside the value: false, and every byte taken is queued again.
  ScriptedBuffer cut;
  cut.reads = {Sequence(3), Sequence(50000, 3)};
  ASSERT_TRUE(cut.Fill());
  EXPECT_FALSE(cut.ReadBytes(out.data(), 100000));
  EXPECT_EQ(cut.InSize, 50003u);
  Bytes again(50003);
  ASSERT_TRUE(cut.ReadBytes(again.data(), 50003));
  EXPECT_EQ(again, Sequence(50003));
  EXPECT_FALSE(cut.ReadBytes(again.data(), 1));
}

TEST(BufferTest, AppendFromGathersPiecesIntoFewBlocksAndStopsAtTheSourceEnd) {
  // Many PDV-sized pieces: the bytes stay in order, in a handful of blocks
  // rather than one chunk per piece, and a later read sees them whole.
  const uint32_t piece = 4096, pieces = 600;  // 2.4 MB: past the first block sizes
  ScriptedBuffer source;
  source.FillLimit = 65536;
  Bytes all;
  for (uint32_t i = 0; i < pieces; ++i) {
    Bytes p = Sequence(piece + 6, static_cast<unsigned char>(i));
    source.reads.push_back(p);
    all.insert(all.end(), p.begin(), p.begin() + piece);
  }
  ScriptedBuffer payload;
  for (uint32_t i = 0; i < pieces; ++i) {
    ASSERT_TRUE(payload.AppendFrom(source, piece));
    ASSERT_TRUE(source.SkipBytes(6));  // what lies between the pieces stays with the source
  }
  EXPECT_EQ(payload.InSize, piece * pieces);
  EXPECT_LT(payload.Incoming.GetSize(), 12u);
  EXPECT_TRUE(payload.maxAsked.empty()) << "the payload's own medium is never asked";
  Bytes out(all.size());
  ASSERT_TRUE(payload.ReadBytes(out.data(), static_cast<uint32_t>(out.size())));
  EXPECT_EQ(out, all);
  EXPECT_EQ(payload.Incoming.GetSize(), 0u);

  // Zero bytes is a no-op; a source that ends inside a piece: false, and the
  // bytes already moved stay queued, in order, with no empty block left.
  ScriptedBuffer cut;
  cut.reads = {Sequence(10), Sequence(5, 10)};
  ScriptedBuffer into;
  EXPECT_TRUE(into.AppendFrom(cut, 0));
  EXPECT_EQ(into.Incoming.GetSize(), 0u);
  ASSERT_TRUE(into.AppendFrom(cut, 8));
  EXPECT_FALSE(into.AppendFrom(cut, 100));
  EXPECT_EQ(into.InSize, 8u);
  EXPECT_EQ(into.Incoming.GetSize(), 1u);
  ScriptedBuffer empty;
  EXPECT_FALSE(into.AppendFrom(empty, 1));
  EXPECT_EQ(into.Incoming.GetSize(), 1u);
  Bytes got(8);
  ASSERT_TRUE(into.ReadBytes(got.data(), 8));
  EXPECT_EQ(got, Sequence(8));

  // Bytes given as borrowed memory are never written into.
  unsigned char fixed[4] = {1, 2, 3, 4};
  MemoryBuffer memory(fixed, 2, false, LittleEndian);
  ScriptedBuffer more;
  more.reads = {Sequence(3, 9)};
  ASSERT_TRUE(memory.AppendFrom(more, 3));
  EXPECT_EQ(fixed[2], 3);
  Bytes five(5);
  ASSERT_TRUE(memory.ReadBytes(five.data(), 5));
  EXPECT_EQ(five, (Bytes{1, 2, 9, 10, 11}));
}

TEST(BufferTest, LargeQueuedReadIsExactAcrossManyChunks) {
  // More than one parallel piece (32 MB) spread over fills of 10240 bytes and less.
  const uint32_t size = (33u << 20) + 12345;
  Bytes source(size + 3);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 131 + (i >> 16));
  ScriptedBuffer b;
  for (size_t at = 0; at < source.size(); at += 7000)  // reads of 7000 bytes, one chunk each
    b.reads.emplace_back(source.begin() + at, source.begin() + std::min(source.size(), at + 7000));
  while (b.InSize < size + 3) ASSERT_TRUE(b.Fill());
  Bytes out(size);
  ASSERT_TRUE(b.ReadBytes(out.data(), size));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), source.begin()));
  EXPECT_EQ(b.InSize, 3u);
  Bytes tail(3);
  ASSERT_TRUE(b.ReadBytes(tail.data(), 3));
  EXPECT_EQ(tail, Bytes(source.end() - 3, source.end()));
}

TEST(BufferTest, OwnedBlockGoesOutUncopiedInPieces) {
  ScriptedBuffer b;
  b.WriteBytes("ab", 2);
  const uint32_t size = 10000;
  auto* block = static_cast<unsigned char*>(std::malloc(size));
  for (uint32_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(i);
  ASSERT_TRUE(b.WriteOwnedBlock(block, size));
  b.WriteBytes("z", 1);  // after the block, in a chunk of its own
  EXPECT_EQ(b.OutSize, size + 3);
  Bytes all;
  while (b.OutSize) {
    uint32_t before = b.OutSize;
    ASSERT_TRUE(b.Flush(4096 < before ? 4096 : before));
    EXPECT_EQ(b.OutSize, before - (4096 < before ? 4096 : before));
  }
  all = b.Written();
  ASSERT_EQ(all.size(), size + 3);
  EXPECT_EQ(all[0], 'a');
  EXPECT_EQ(all[1], 'b');
  for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(all[2 + i], static_cast<unsigned char>(i));
  EXPECT_EQ(all.back(), 'z');

  ScriptedBuffer dropped;  // a block still waiting is freed with the buffer (the leak check sees it)
  dropped.WriteOwnedBlock(std::malloc(64), 64);
}

TEST(BufferTest, SkipBytesDiscardsOrConsumesNothing) {
  ScriptedBuffer b;
  b.BreakSize = 3;
  b.reads = {Sequence(10)};
  EXPECT_FALSE(b.SkipBytes(0));
  EXPECT_TRUE(b.SkipBytes(4));
  EXPECT_FALSE(b.SkipBytes(7));  // only 6 left
  EXPECT_EQ(b.InSize, 6u);
  unsigned char next = 0;
  ASSERT_TRUE(b.ReadBytes(&next, 1));
  EXPECT_EQ(next, 4);
  EXPECT_TRUE(b.SkipBytes(5));
  EXPECT_EQ(b.InSize, 0u);

  // A peer's huge length: no block of that size, the short input stays.
  ScriptedBuffer huge;
  huge.reads = {Sequence(20)};
  EXPECT_FALSE(huge.SkipBytes(0xFFFFFFF0u));
  EXPECT_EQ(huge.InSize, 20u);
}

TEST(BufferTest, WriteChunkingLeavesAnEmptyChunkAfterAnExactFill) {
  ScriptedBuffer b;
  Bytes data = Sequence(32600);
  EXPECT_TRUE(b.WriteBytes(data.data(), 32600));
  EXPECT_EQ(b.OutSize, 32600u);
  ASSERT_EQ(b.Outgoing.GetSize(), 2u);
  EXPECT_EQ(b.Outgoing.Get(0)->Index, 32600u);
  EXPECT_EQ(b.Outgoing.Get(1)->Index, 0u);
  EXPECT_EQ(b.Outgoing.Get(1)->Size, 32600u);

  ScriptedBuffer small;
  small.BreakSize = 10;
  Bytes d = Sequence(25);
  EXPECT_TRUE(small.WriteBytes(d.data(), 25));
  ASSERT_EQ(small.Outgoing.GetSize(), 3u);
  EXPECT_EQ(small.Outgoing.Get(2)->Size, 10u);
  EXPECT_EQ(small.Outgoing.Get(2)->Index, 5u);
  EXPECT_TRUE(small.Flush());
  EXPECT_EQ(small.writes.size(), 3u);
  EXPECT_EQ(small.Written(), d);
  EXPECT_EQ(small.Outgoing.GetSize(), 0u);

  ScriptedBuffer zero;  // a zero-size chunk is followed by a 32600-byte one
  zero.BreakSize = 0;
  EXPECT_TRUE(zero.WriteBytes(d.data(), 3));
  ASSERT_EQ(zero.Outgoing.GetSize(), 2u);
  EXPECT_EQ(zero.Outgoing.Get(1)->Size, 32600u);
  EXPECT_EQ(zero.Outgoing.Get(1)->Index, 3u);
}

// Queues chunks holding the given fills directly.
void QueueChunks(Buffer& b, std::initializer_list<uint32_t> fills, unsigned char& next) {
  for (uint32_t f : fills) {
    auto* chunk = new BufferSpace(f ? f : 8);
    for (uint32_t i = 0; i < f; ++i) chunk->Data[i] = next++;
    chunk->Index = f;
    b.Outgoing.Add(chunk);
    b.OutSize += f;
  }
}

TEST(BufferTest, FlushCountTakesExactlyThatManyBytes) {
  ScriptedBuffer b;
  unsigned char next = 0;
  QueueChunks(b, {3, 10}, next);
  EXPECT_TRUE(b.Flush(5));
  ASSERT_EQ(b.writes.size(), 2u);
  EXPECT_EQ(b.writes[0], Sequence(3));
  EXPECT_EQ(b.writes[1], Sequence(2, 3));
  EXPECT_EQ(b.OutSize, 8u);
  ASSERT_EQ(b.Outgoing.GetSize(), 1u);
  EXPECT_EQ(b.Outgoing.Get(0)->Index, 8u);
  EXPECT_TRUE(b.Flush(8));  // the moved rest starts the chunk
  EXPECT_EQ(b.writes.back(), Sequence(8, 5));
  EXPECT_EQ(b.OutSize, 0u);

  ScriptedBuffer all;
  next = 0;
  QueueChunks(all, {3, 0, 10}, next);
  EXPECT_TRUE(all.Flush(100));  // more than waits: everything
  EXPECT_EQ(all.Written(), Sequence(13));
  EXPECT_EQ(all.writes.size(), 2u);  // the empty chunk writes nothing
  EXPECT_EQ(all.OutSize, 0u);

  ScriptedBuffer lying;  // OutSize claims more than the chunks hold
  next = 0;
  QueueChunks(lying, {2}, next);
  lying.OutSize = 6;
  EXPECT_FALSE(lying.Flush(4));
  EXPECT_EQ(lying.OutSize, 0u);
}

TEST(MemoryBufferTest, PresentsTheBlockAsInput) {
  unsigned char* block = static_cast<unsigned char*>(std::malloc(6));
  for (int i = 0; i < 6; ++i) block[i] = static_cast<unsigned char>(0x10 + i);
  MemoryBuffer m(block, 6, true, BigEndian);  // frees the block
  EXPECT_EQ(m.InEndian, BigEndian);
  EXPECT_EQ(m.InSize, 6u);
  EXPECT_EQ(m.Link, nullptr);
  m.WriteBytes("zz", 2);
  m.Flush();  // dropped
  uint16_t v = 0;
  m.ReadUInt16(v);
  EXPECT_EQ(v, 0x1011);
  unsigned char rest[4];
  ASSERT_TRUE(m.ReadBytes(rest, 4));
  EXPECT_EQ(Bytes(rest, rest + 4), Sequence(4, 0x12));
  EXPECT_FALSE(m.ReadBytes(rest, 1));
  EXPECT_FALSE(m.Fill());

  unsigned char borrowed[2] = {1, 2};
  { MemoryBuffer b(borrowed, 2, false, LittleEndian); }  // stack block is not freed
  MemoryBuffer empty(nullptr, 0, false, LittleEndian);
  EXPECT_FALSE(empty.ReadBytes(rest, 1));
}

TEST(LinkedBufferTest, ReadsAndWritesThroughTheLink) {
  ScriptedBuffer peer;
  peer.reads = {Sequence(8)};
  LinkedBuffer link;
  unsigned char out[3];
  EXPECT_FALSE(link.ReadBytes(out, 1));  // no link yet
  link.Link = &peer;
  link.BreakSize = 3;
  ASSERT_TRUE(link.ReadBytes(out, 3));
  EXPECT_EQ(Bytes(out, out + 3), Sequence(3));
  EXPECT_EQ(peer.InSize, 5u);
  EXPECT_FALSE(link.ReadBytes(out, 3) && link.ReadBytes(out, 3));  // 5 left: second fails

  link.WriteBytes("abcde", 5);
  EXPECT_TRUE(link.Flush(2));
  EXPECT_EQ(peer.writes.size(), 1u);  // each raw write is flushed on the link
  EXPECT_EQ(peer.writes[0], (Bytes{'a', 'b'}));
  EXPECT_EQ(link.OutSize, 3u);
}

TEST(FileBufferTest, FillsInStepsAndEndsAtEndOfFile) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  Bytes content = Sequence(25);
  std::fwrite(content.data(), 1, content.size(), f);
  std::rewind(f);
  {
    FileBuffer b(f);
    b.BreakSize = 10;
    EXPECT_TRUE(b.Fill());
    EXPECT_TRUE(b.Fill());
    EXPECT_TRUE(b.Fill());
    EXPECT_EQ(b.Incoming.GetSize(), 3u);
    EXPECT_EQ(b.Incoming.Get(2)->Size, 5u);
    EXPECT_FALSE(b.Fill());
    EXPECT_FALSE(b.Fill());
    Bytes out(25);
    ASSERT_TRUE(b.ReadBytes(out.data(), 25));
    EXPECT_EQ(out, content);
    b.WriteBytes("xy", 2);
    b.Flush();
  }
  std::fseek(f, 0, SEEK_END);
  EXPECT_EQ(std::ftell(f), 27);  // the buffer wrote to, and did not close, the stream
  std::fclose(f);
}

TEST(BufferTest, LargeValueReadsThroughManyFills) {
  const uint32_t size = (3u << 20) + 123;
  Bytes content(size);
  for (uint32_t i = 0; i < size; ++i) content[i] = static_cast<unsigned char>(i * 7);
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::fwrite(content.data(), 1, size, f);
  std::rewind(f);
  {
    FileBuffer reader(f);
    uint32_t head = 0;
    reader.ReadUInt32(head);
    Bytes out(size - 4);
    ASSERT_TRUE(reader.ReadBytes(out.data(), size - 4));
    EXPECT_TRUE(std::equal(out.begin(), out.end(), content.begin() + 4));
    EXPECT_EQ(reader.InSize, 0u);
    EXPECT_FALSE(reader.ReadBytes(out.data(), 1));
  }
  std::fclose(f);
}

}  // namespace

// A medium that delivers a byte at a time fills the room of one chunk
// instead of taking a whole chunk per byte: memory follows what arrived.
TEST(BufferTest, ByteAtATimeFillsShareOneChunk) {
  ScriptedBuffer b;
  b.FillLimit = 65536;
  b.BreakSize = 65536;
  for (int i = 0; i < 70000; ++i) b.reads.push_back({static_cast<unsigned char>(i)});
  for (int i = 0; i < 65536 + 10; ++i) ASSERT_TRUE(b.Fill());
  EXPECT_EQ(b.InSize, 65546u);
  EXPECT_EQ(b.Incoming.GetSize(), 2u);
  Bytes got(65546);
  ASSERT_TRUE(b.ReadBytes(got.data(), 65546));
  for (int i = 0; i < 65546; ++i) ASSERT_EQ(got[i], static_cast<unsigned char>(i));
  EXPECT_EQ(b.Incoming.GetSize(), 0u);
}

// A value's own block grows with the bytes that arrive, whatever size its
// header claims, and the decoder can then take it whole; taking fails, and
// consumes nothing, unless the next bytes are exactly that block.
TEST(BufferTest, ValueBlockGrowsWithWhatArrivesAndIsTakenWhole) {
  ScriptedBuffer source;
  for (int i = 0; i < 3000; ++i) source.reads.push_back({static_cast<unsigned char>(i), 1});
  ScriptedBuffer payload;
  const uint32_t claimed = 0xFFFFFFF0;  // 4 GB claimed, a few KB sent
  ASSERT_TRUE(payload.AppendValueFrom(source, 2, claimed, true));
  for (int i = 1; i < 3000; ++i) ASSERT_TRUE(payload.AppendValueFrom(source, 2, claimed, false));
  ASSERT_EQ(payload.Incoming.GetSize(), 1u);
  EXPECT_EQ(payload.InSize, 6000u);
  EXPECT_LE(payload.Incoming.Get(0)->Capacity, 1u << 20);
  EXPECT_EQ(payload.TakeFrontBlock(5998), nullptr);
  EXPECT_EQ(payload.InSize, 6000u);

  // past the first block it grows eightfold at most, and stays exact at the end
  ScriptedBuffer big;
  const uint32_t size = (3u << 20) + 2;
  big.reads.push_back(Sequence(size));
  ScriptedBuffer into;
  ASSERT_TRUE(into.AppendValueFrom(big, (1u << 20) + 1, size, true));
  EXPECT_LE(into.Incoming.Get(0)->Capacity, 8u << 20);
  ASSERT_TRUE(into.AppendValueFrom(big, size - (1u << 20) - 1, size, false));
  ASSERT_EQ(into.Incoming.GetSize(), 1u);
  EXPECT_EQ(into.Incoming.Get(0)->Capacity, size);
  void* block = into.TakeFrontBlock(size);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(into.InSize, 0u);
  EXPECT_EQ(into.Incoming.GetSize(), 0u);
  EXPECT_EQ(Bytes(static_cast<unsigned char*>(block), static_cast<unsigned char*>(block) + size), Sequence(size));
  std::free(block);
}
